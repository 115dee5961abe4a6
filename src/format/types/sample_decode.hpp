// Turning stored image, mask and medical sample bytes back into arrays: the decoder that reads
// the encoding from the leading bytes, and the per-sample steps the output conversions of column
// types run on the background queue.
#pragma once

#include "nd/array.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velari_core {

// Decode PNG, JPEG, NIfTI, DICOM or LZ4-frame bytes, recognised by their leading bytes. Images
// get dtype `dtype` (pixel values converted), medical volumes keep their own; LZ4 data becomes a
// one-dimensional `dtype` array over all decompressed bytes. Every other encoding, and bytes that
// match none, throw unsupported_sample_compression "Provided sample compression '{}' is not
// supported" with the detected name ("null" for none). Codec errors pass through.
nd::array decode_compressed_sample(const std::uint8_t* data, std::size_t size, nd::dtype dtype);

// The bytes of a stored sample: inline bytes or the holder's data. A null array throws
// nd::invalid_operation "Null array".
nd::byte_span stored_bytes(const nd::array& sample);

// The steps of one stored sample, `dtype` being the column data type's dtype.
// decode: the bytes through decode_compressed_sample.
nd::array decode_sample_bytes(const nd::array& sample, nd::dtype dtype);
// decode or cast: bytes are decoded, other dtypes cast to `dtype`.
nd::array decode_or_cast_sample(nd::array sample, nd::dtype dtype);
// As decode_or_cast_sample, but no bytes give a none array of `dtype` with 3 dimensions.
nd::array decode_or_cast_image_sample(nd::array sample, nd::dtype dtype);
// The per-sample results of a batch as one dynamic array (uint8, one dimension, when empty).
nd::array join_sample_arrays(std::vector<nd::array> samples);

}  // namespace velari_core
