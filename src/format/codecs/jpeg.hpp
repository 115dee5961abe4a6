// JPEG samples through libjpeg-turbo: decoding to 8-bit grey or RGB, reading the header alone,
// and encoding grey or RGB arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/codecs/image.hpp"

namespace codecs {

struct jpeg_header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t components = 0;  // as stored, not capped
};

// Decode to height × width × min(components, 3) bytes (CMYK becomes RGB). Never throws: bytes
// that are not a JPEG, or a stream that fails, give width 0, height 0 and no data. A stream of
// 2 or more than 4 components gives no data.
image_bytes jpeg_decode(const std::uint8_t* data, std::size_t size) noexcept;

// Read the output size and the component count; zeros on any failure.
jpeg_header jpeg_read_header(const std::uint8_t* data, std::size_t size) noexcept;

// Append a quality-70 JPEG of `size` bytes of grey (1 channel) or RGB (3 channels) pixels to
// `out`. Width or height 0 writes nothing; another channel count throws
// codecs::invalid_jpeg_channels.
void jpeg_encode(const std::uint8_t* pixels, std::size_t size, std::uint32_t width, std::uint32_t height,
                 std::vector<std::uint8_t>& out);

}  // namespace codecs
