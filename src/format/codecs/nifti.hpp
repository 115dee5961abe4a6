// NIfTI-1 and NIfTI-2 volumes held in memory, plain or gzip-compressed as a whole, read with
// nifticlib's header conversions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

struct nifti_volume {
    std::vector<std::int32_t> shape;  // dim[ndim], …, dim[1], then the channel count
    std::vector<std::uint8_t> data;   // voxels in the file's order, in the machine's byte order
    std::uint8_t dtype = 0;
    std::vector<std::int32_t> transform;  // x0, x1, x2 (physical extents), channels, six zeros
};

// Decode a volume. `expected_bytes` only sizes the first inflation buffer. Throws
// codecs::exception "Unknown nifti data type." when no image can be read (bad header, damaged
// gzip, short data), "Complex nifti is not supported." for complex voxels, and
// std::runtime_error "Unsupported data type (NAME)" for datatypes without an element type.
nifti_volume nifti_decode(const std::uint8_t* data, std::size_t size, std::uint64_t expected_bytes);

}  // namespace codecs
