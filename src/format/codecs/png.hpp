// PNG samples: decoding to pixel bytes, reading the header alone, and encoding arrays, through
// libpng. Animated PNG frames are composed in apng.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/codecs/image.hpp"

namespace codecs {

struct png_image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;   // of the decoded data: grey 1, grey+alpha 2, RGB and palette 3, RGBA 4
    std::uint32_t bit_depth = 0;  // as stored in the file
    std::vector<std::uint8_t> data;  // rows without padding; 16-bit samples little-endian
};

struct png_header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 0;
};

// Decode a PNG. Never throws: bytes that are not a PNG give zeros and no data. A non-interlaced
// image cut off inside its pixel data keeps zero bytes for the rows not read (with a warning in
// the log); any other failure while reading pixels gives no data.
png_image png_decode(const std::uint8_t* data, std::size_t size) noexcept;

// Read width, height and the channel count of the decoded form; zeros on any failure.
png_header png_read_header(const std::uint8_t* data, std::size_t size) noexcept;

// Encode `size` bytes of 8- or 16-bit (little-endian) samples as a PNG of 1 to 4 channels.
// Width or height 0 gives no bytes; a byte count that fits no such layout throws
// codecs::unsupported_png_format.
std::vector<std::uint8_t> png_encode(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                                     const std::uint8_t* data, std::size_t size);

}  // namespace codecs
