// The two 16-bit floating element formats (IEEE binary16 and bfloat16) as bit patterns, with
// exact widening to float32 and round-to-nearest-even narrowing. Branch-light so that the
// numeric kernels vectorise over them.
#pragma once

#include <bit>
#include <cstdint>

namespace nd::kernels {

enum class half_format : std::uint8_t { float16, bfloat16 };

// One stored 16-bit floating element; arrays store and return its pattern unchanged.
template <half_format F>
struct half_bits {
    std::uint16_t bits;
    friend bool operator==(half_bits, half_bits) = default;
};
using float16 = half_bits<half_format::float16>;
using bfloat16 = half_bits<half_format::bfloat16>;

// Widen a binary16 pattern exactly to float32 (subnormals, infinities and NaN included).
inline float float16_to_float(std::uint16_t h) noexcept {
    const std::uint32_t sign = std::uint32_t(h & 0x8000u) << 16;
    std::uint32_t magnitude = std::uint32_t(h & 0x7fffu) << 13;  // exponent and mantissa
    const std::uint32_t exponent = magnitude & 0x0f800000u;
    magnitude += (127u - 15u) << 23;                             // rebias
    if (exponent == 0x0f800000u) {
        magnitude += (128u - 16u) << 23;                         // infinity or NaN
    } else if (exponent == 0) {
        // Subnormal: let the float unit normalise it.
        magnitude += 1u << 23;
        const float f = std::bit_cast<float>(magnitude) - std::bit_cast<float>(113u << 23);
        magnitude = std::bit_cast<std::uint32_t>(f);
    }
    return std::bit_cast<float>(magnitude | sign);
}

// Round a float32 to binary16, nearest even; overflow gives infinity, NaN gives 0x7E00,
// the sign carried over in every case.
inline std::uint16_t float_to_float16(float value) noexcept {
    std::uint32_t f = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = f & 0x80000000u;
    f ^= sign;
    std::uint16_t out;
    if (f >= ((127u + 16u) << 23)) {
        out = f > (255u << 23) ? 0x7e00 : 0x7c00;
    } else if (f < (113u << 23)) {
        // Result is subnormal or zero: one float addition does the rounding.
        const std::uint32_t magic = ((127u - 15u) + (23u - 10u) + 1u) << 23;
        const float sum = std::bit_cast<float>(f) + std::bit_cast<float>(magic);
        out = std::uint16_t(std::bit_cast<std::uint32_t>(sum) - magic);
    } else {
        const std::uint32_t odd = (f >> 13) & 1u;
        f += ((15u - 127u) << 23) + 0xfffu;
        f += odd;
        out = std::uint16_t(f >> 13);
    }
    return std::uint16_t(out | (sign >> 16));
}

inline float bfloat16_to_float(std::uint16_t h) noexcept {
    return std::bit_cast<float>(std::uint32_t(h) << 16);
}

// Round a float32 to bfloat16, nearest even on the upper half; NaN gives 0x7FC0 with its sign.
inline std::uint16_t float_to_bfloat16(float value) noexcept {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(value);
    if ((b & 0x7fffffffu) > 0x7f800000u) {
        return std::uint16_t((b >> 16 & 0x8000u) | 0x7fc0u);
    }
    return std::uint16_t((b + 0x7fffu + ((b >> 16) & 1u)) >> 16);
}

// Arithmetic view of an element type: 16-bit floats compute in float32, everything else in
// itself.
template <class T>
struct arithmetic {
    using compute = T;
    static compute widen(T x) noexcept { return x; }
    static T narrow(compute x) noexcept { return x; }
};

template <>
struct arithmetic<float16> {
    using compute = float;
    static float widen(float16 x) noexcept { return float16_to_float(x.bits); }
    static float16 narrow(float x) noexcept { return {float_to_float16(x)}; }
};

template <>
struct arithmetic<bfloat16> {
    using compute = float;
    static float widen(bfloat16 x) noexcept { return bfloat16_to_float(x.bits); }
    static bfloat16 narrow(float x) noexcept { return {float_to_bfloat16(x)}; }
};

}  // namespace nd::kernels
