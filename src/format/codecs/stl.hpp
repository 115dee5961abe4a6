// STL meshes, binary or ASCII, decoded to float32 triangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

struct stl_mesh {
    std::uint32_t faces = 0;
    // Three vertices per face, three coordinates per vertex: the file's (y, -x, z). An ASCII file
    // whose last triangle is unfinished leaves its one or two vertices after 3 × faces.
    std::vector<float> vertices;
};

// Decode an STL. Bytes beginning "solid" are read as ASCII; any other bytes as binary, which
// throws codecs::truncated_sample when they are shorter than the triangles they announce.
stl_mesh stl_decode(const std::uint8_t* data, std::size_t size);

// The triangle count of an STL without decoding it: the word at offset 80 of a binary file, the
// "facet normal" lines of an ASCII one.
std::uint32_t stl_triangle_count(const std::uint8_t* data, std::size_t size);

}  // namespace codecs
