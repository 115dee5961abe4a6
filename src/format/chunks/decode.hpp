// The one entry through which readers turn a sample's stored bytes into an array: raw element
// bytes, LZ4 blocks, images, medical volumes and meshes.
#pragma once

#include <cstdint>
#include <span>

#include "format/codecs/compression.hpp"
#include "nd/array.hpp"

namespace chunk_format {

// Decode one stored sample. With `detect` set the compression comes from the bytes and image
// decoders give the shape and dtype; otherwise `shape` and `dtype` describe the result, and a
// decoded size that disagrees with them throws invalid_sample. PNG and JPEG bytes are decoded as
// such under compression lz4 too. Codec errors pass through; a compression above 16 gives an
// empty scalar of `dtype`. The result owns its bytes: `bytes` may go once this returns.
nd::array decompress_sample(std::span<const std::uint8_t> bytes, const qen::shape& shape, bool detect,
                            nd::dtype dtype, codecs::compression compression);

}  // namespace chunk_format
