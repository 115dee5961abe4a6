// The two 16-bit float element types: bfloat16 (the upper half of a float32) and IEEE 754
// half precision. Values keep their 16-bit pattern; arithmetic widens them to float32.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

namespace base {

// Format tags of f16.
struct bfloat16_t {};
struct half_t {};

// Round a float32 to bfloat16, to nearest with ties to even; NaN stays a quiet NaN.
constexpr std::uint16_t float_to_bfloat16_bits(float value) noexcept {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t rounded = (b + 0x7FFFu + ((b >> 16) & 1u)) >> 16;
    const std::uint32_t nan = ((b >> 16) & 0x8000u) | 0x7FC0u;
    // A select, not a branch, so that loops over it vectorise.
    return static_cast<std::uint16_t>((b & 0x7FFFFFFFu) > 0x7F800000u ? nan : rounded);
}

constexpr float bfloat16_bits_to_float(std::uint16_t bits) noexcept {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
}

// IEEE 754 binary32 to binary16, round to nearest with ties to even; overflow gives infinity,
// NaN gives 0x7E00 with the sign kept, tiny values become subnormals.
constexpr std::uint16_t float_to_half_bits(float value) noexcept {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((b >> 16) & 0x8000u);
    const std::uint32_t magnitude = b & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) {
        return sign | 0x7E00u;
    }
    if (magnitude >= 0x47800000u) {  // 2^16 and above; [65520, 2^16) rounds up below
        return sign | 0x7C00u;
    }
    if (magnitude >= 0x38800000u) {  // normal binary16 range, 2^-14 and above
        const std::uint32_t rebased = magnitude - (112u << 23);  // exponent bias 127 -> 15
        std::uint32_t half = rebased >> 13;
        const std::uint32_t rest = rebased & 0x1FFFu;
        if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) {
            ++half;  // may carry into the exponent, up to infinity (0x7C00)
        }
        return static_cast<std::uint16_t>(sign | half);
    }
    // Subnormal or zero: value = mantissa * 2^-24.
    const int exponent = static_cast<int>(magnitude >> 23);
    if (exponent < 102) {  // below half of the smallest subnormal: rounds to zero
        return sign;
    }
    const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
    const int shift = 126 - exponent;  // 14..24
    std::uint32_t half = mantissa >> shift;
    const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
    const std::uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) {
        ++half;
    }
    return static_cast<std::uint16_t>(sign | half);
}

// Exact binary16 to binary32, subnormals, infinities and NaN included.
constexpr float half_bits_to_float(std::uint16_t bits) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    std::uint32_t mantissa = bits & 0x3FFu;
    if (exponent == 0x1Fu) {
        return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
    }
    if (exponent == 0) {
        if (mantissa == 0) {
            return std::bit_cast<float>(sign);
        }
        int e = -1;
        do {
            ++e;
            mantissa <<= 1;
        } while ((mantissa & 0x400u) == 0);
        return std::bit_cast<float>(sign | ((112u - static_cast<std::uint32_t>(e)) << 23) |
                                    ((mantissa & 0x3FFu) << 13));
    }
    return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
}

// A 16-bit float of the given format (bfloat16_t or half_t), kept as its bit pattern.
template <class Format>
struct f16 {
    static constexpr bool is_bfloat16 = std::is_same_v<Format, bfloat16_t>;

    std::uint16_t bits = 0;

    static constexpr f16 from_bits(std::uint16_t b) noexcept { return f16{b}; }
    static constexpr f16 from_float(float v) noexcept {
        return f16{is_bfloat16 ? float_to_bfloat16_bits(v) : float_to_half_bits(v)};
    }
    constexpr float to_float() const noexcept { return is_bfloat16 ? bfloat16_bits_to_float(bits) : half_bits_to_float(bits); }
    constexpr explicit operator float() const noexcept { return to_float(); }
    // Equal bit patterns (so a NaN equals itself and -0 differs from +0); compare the widened
    // values for IEEE equality.
    friend constexpr bool operator==(f16 a, f16 b) noexcept { return a.bits == b.bits; }

    // Arithmetic widens both operands to float32, computes there and rounds once back to 16 bits,
    // so that std::plus<f16> and the like compute as the element kernels do.
    friend constexpr f16 operator+(f16 a, f16 b) noexcept { return from_float(a.to_float() + b.to_float()); }
    friend constexpr f16 operator-(f16 a, f16 b) noexcept { return from_float(a.to_float() - b.to_float()); }
    friend constexpr f16 operator*(f16 a, f16 b) noexcept { return from_float(a.to_float() * b.to_float()); }
    friend constexpr f16 operator/(f16 a, f16 b) noexcept { return from_float(a.to_float() / b.to_float()); }
    // Negation flips the sign bit, as IEEE negation does (a NaN keeps its payload).
    friend constexpr f16 operator-(f16 a) noexcept { return from_bits(static_cast<std::uint16_t>(a.bits ^ 0x8000u)); }
    friend constexpr f16 operator+(f16 a) noexcept { return a; }
    constexpr f16& operator+=(f16 b) noexcept { return *this = *this + b; }
    constexpr f16& operator-=(f16 b) noexcept { return *this = *this - b; }
    constexpr f16& operator*=(f16 b) noexcept { return *this = *this * b; }
    constexpr f16& operator/=(f16 b) noexcept { return *this = *this / b; }
    // Ordering of the values (false whenever a NaN takes part).
    friend constexpr bool operator<(f16 a, f16 b) noexcept { return a.to_float() < b.to_float(); }
    friend constexpr bool operator>(f16 a, f16 b) noexcept { return a.to_float() > b.to_float(); }
    friend constexpr bool operator<=(f16 a, f16 b) noexcept { return a.to_float() <= b.to_float(); }
    friend constexpr bool operator>=(f16 a, f16 b) noexcept { return a.to_float() >= b.to_float(); }
};

using bfloat16 = f16<bfloat16_t>;
using float16 = f16<half_t>;

}  // namespace base
