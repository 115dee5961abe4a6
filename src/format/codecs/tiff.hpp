// TIFF samples through libtiff's RGBA interface, reduced to 8-bit grey or RGB.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/codecs/image.hpp"

namespace codecs {

// Decode a TIFF to height × width × c bytes, c 1 for min-is-white/min-is-black files and 3
// otherwise. A file the RGBA interface refuses gives a zero-filled image of the tagged size;
// damaged strips stay zero. Bytes libtiff can't open throw codecs::exception.
image_bytes tiff_decode(const std::uint8_t* data, std::size_t size);

}  // namespace codecs
