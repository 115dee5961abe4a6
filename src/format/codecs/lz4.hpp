// LZ4 as chunks and mask samples store it: a 4-byte little-endian length followed by one raw LZ4
// block. The decoder also reads standard LZ4 frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace codecs {

// The largest input LZ4 accepts.
inline constexpr std::size_t lz4_max_input = 0x7E000000;

// Return the length-prefixed block of `size` bytes; empty for no bytes. Throws codecs::lz4_error
// for inputs above lz4_max_input.
std::vector<std::uint8_t> lz4_compress(const std::uint8_t* data, std::size_t size);

// Return the bytes of a length-prefixed block or an LZ4 frame. `expected` 0 (or no input) gives
// no bytes without reading. The output never exceeds `max_output` bytes, nor what the input can
// expand to; a damaged, truncated or oversized input throws codecs::lz4_error.
std::vector<std::uint8_t> lz4_decompress(const std::uint8_t* data, std::size_t size,
                                         std::uint64_t expected,
                                         std::size_t max_output = std::numeric_limits<std::size_t>::max());

}  // namespace codecs
