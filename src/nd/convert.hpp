// The one rule for converting a single element between numeric element types, used by element
// reads, evaluation, casts and the 16-bit readers: `cast_conversion<S, T>`.
//
// - Any value to bool is `x != 0` (NaN is true, -0.0 false); bool to a number is 0 or 1.
// - Integer to integer keeps the low bits (sign- or zero-extending when wider).
// - Integer to float32/float64 rounds once from the exact integer, to nearest even.
// - float32 to float64 is exact, but a signalling NaN comes out quiet; float64 to float32
//   rounds to nearest even. 16-bit floats widen to float32 first, exactly (a signalling NaN
//   stays signalling); float64 and the wide integers reach them through float32.
// - Float to integer truncates toward zero. NaN, infinities and values outside the target's
//   range: int64 and int32 give their most negative value; uint64 gives 2^63 for NaN,
//   infinities, x >= 2^64 and x <= -2^63, and 2^64 + trunc(x) for -2^63 < x <= -1; the 8- and
//   16-bit types take the low bits of the signed 32-bit truncation (0 when that is out of
//   range); uint32 the low 32 bits of the signed 64-bit truncation (0 when out of range).
#pragma once

#include "nd/dtype.hpp"
#include "nd/f16.hpp"

#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace nd {

template <class T>
inline constexpr bool is_f16_v = std::is_same_v<T, base::bfloat16> || std::is_same_v<T, base::float16>;

// Widen any numeric element to its compute type: f16 to float, others unchanged.
template <class S>
constexpr auto widen(S s) noexcept {
    if constexpr (is_f16_v<S>) return s.to_float();
    else return s;
}

namespace impl {

// Truncation of f toward zero as a signed integer I, or `outside` when f is NaN or its truncation
// does not fit I. Range tests only: no conversion of an out-of-range value.
template <class I, class F>
constexpr I truncate_or(F f, I outside) noexcept {
    constexpr F low = -static_cast<F>(std::uint64_t{1} << (8 * sizeof(I) - 1));  // -2^(bits-1), exact
    if (f > low - 1 && f < -low) {  // NaN fails both; -2^(bits-1) - 1 < f < 2^(bits-1)
        return static_cast<I>(f);
    }
    // -2^(bits-1) - 1 may round to -2^(bits-1) itself in F: catch the exact boundary.
    return f == low ? std::numeric_limits<I>::min() : outside;
}

}  // namespace impl

// The float-to-integer rule above, for a canonical integer type I.
template <class I, class F>
constexpr I float_to_integer(F f) noexcept {
    if constexpr (std::is_same_v<I, std::int64_t> || std::is_same_v<I, std::int32_t>) {
        return impl::truncate_or<I>(f, std::numeric_limits<I>::min());
    } else if constexpr (std::is_same_v<I, std::uint64_t>) {
        constexpr F two_63 = static_cast<F>(std::uint64_t{1} << 63);
        if (f >= 0 && f < 2 * two_63) {
            return static_cast<std::uint64_t>(f);
        }
        if (f < 0 && f > -two_63) {
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(f));  // 2^64 + trunc(f)
        }
        return std::uint64_t{1} << 63;
    } else if constexpr (std::is_same_v<I, std::uint32_t>) {
        return static_cast<std::uint32_t>(impl::truncate_or<std::int64_t>(f, 0));
    } else {
        static_assert(sizeof(I) <= 2, "canonical integer types only");
        return static_cast<I>(impl::truncate_or<std::int32_t>(f, 0));
    }
}

// float32 to float64: exact, with a signalling NaN made quiet.
constexpr double widen_to_double(float f) noexcept {
    if (f != f) {
        const std::uint32_t b = std::bit_cast<std::uint32_t>(f) | 0x00400000u;
        return std::bit_cast<double>((std::uint64_t{b >> 31} << 63) | 0x7FF0000000000000ull |
                                     (std::uint64_t{b & 0x7FFFFFu} << 29));
    }
    return static_cast<double>(f);
}

// Convert one element of type S to T (both numeric element types): a function object without
// state, the one converter of every path.
template <class S, class T>
struct cast_conversion {
    static_assert(is_numeric_element_v<S> && is_numeric_element_v<T>, "numeric element types only");

    constexpr T operator()(S s) const noexcept {
        if constexpr (std::is_same_v<S, T>) {
            return s;
        } else if constexpr (std::is_same_v<T, bool>) {
            return widen(s) != 0;
        } else if constexpr (std::is_same_v<S, bool>) {
            // Without a branch: bool elements are often random.
            if constexpr (is_f16_v<T>) return T::from_bits(static_cast<std::uint16_t>(s) * (std::is_same_v<T, base::bfloat16> ? 0x3F80 : 0x3C00));
            else return static_cast<T>(s);
        } else if constexpr (is_f16_v<T>) {
            if constexpr (is_f16_v<S>) return T::from_float(s.to_float());
            else return T::from_float(static_cast<float>(s));  // float64 and integers through float32
        } else if constexpr (std::is_same_v<T, double> && (std::is_same_v<S, float> || is_f16_v<S>)) {
            return widen_to_double(widen(s));
        } else if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(widen(s));
        } else if constexpr (std::is_floating_point_v<decltype(widen(s))>) {
            return float_to_integer<T>(widen(s));
        } else {
            return static_cast<T>(s);
        }
    }
};

template <class S, class T>
using cast_element_converter = cast_conversion<S, T>;

// cast_conversion<S, T> as a value: convert_element<S, T>(s).
template <class S, class T>
inline constexpr cast_conversion<S, T> convert_element{};

}  // namespace nd
