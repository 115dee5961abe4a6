// Little-endian integers read from the bytes of the format's binary files.
#pragma once

#include <cstdint>
#include <cstring>

namespace mirel::impl {

// The value stored little-endian at `p`; the caller has checked that sizeof(T) bytes are there.
template <class T>
T read_le(const std::uint8_t* p) noexcept {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

}  // namespace mirel::impl
