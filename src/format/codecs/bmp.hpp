// BMP samples: uncompressed, bottom-up files of 8, 24 or 32 bits per pixel, read without a
// library into top-down grey, RGB or RGBA rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/codecs/image.hpp"

namespace codecs {

// Decode a BMP of `size` bytes. Throws codecs::invalid_bmp_file, bmp_unexpected_color_mask,
// bmp_unexpected_color_space, bmp_unexpected_orientation, bmp_unexpected_pixel_format, and
// codecs::truncated_sample when the header or the rows reach past the bytes.
image_bytes bmp_decode(const std::uint8_t* data, std::size_t size);

}  // namespace codecs
