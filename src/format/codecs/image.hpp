// The decoded form shared by the image readers: 8-bit pixels, rows top to bottom, the channels
// of each pixel side by side.
#pragma once

#include <cstdint>
#include <vector>

namespace codecs {

struct image_bytes {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> data;
};

}  // namespace codecs
