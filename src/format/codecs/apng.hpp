// Animated PNG samples: every frame decoded with libpng's progressive reader, composed onto a
// canvas as the animation's frame controls say, and stacked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/codecs/image.hpp"

namespace codecs {

// Decode an animated (or still) PNG into the frame stack: width and height of the canvas, and
// for every pixel in row order one byte per frame, the red sample of that frame's canvas. A
// damaged chunk ends the walk with the frames collected so far; bytes that give no frame at all
// give width 0, height 0 and no data.
image_bytes apng_decode(const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace codecs
