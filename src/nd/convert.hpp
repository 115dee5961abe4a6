// The one rule for converting a single element between numeric element types, used by element
// reads, evaluation and casts. Floats truncate toward zero into integers (NaN gives 0, values
// beyond the target range saturate at 64 bits before wrapping to narrower types); integers wrap.
#pragma once

#include "nd/f16.hpp"

#include <cmath>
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

template <class I, class F>
constexpr I float_to_integer(F f) noexcept {
    if (std::isnan(f)) {
        return 0;
    }
    if constexpr (std::is_signed_v<I>) {
        if (f <= static_cast<F>(std::numeric_limits<std::int64_t>::min())) return static_cast<I>(std::numeric_limits<std::int64_t>::min());
        if (f >= static_cast<F>(9223372036854775808.0)) return static_cast<I>(std::numeric_limits<std::int64_t>::max());
        return static_cast<I>(static_cast<std::int64_t>(f));
    } else {
        if (f < 0) {
            // Negative values wrap as their signed truncation does.
            return static_cast<I>(static_cast<std::uint64_t>(float_to_integer<std::int64_t>(f)));
        }
        if (f >= static_cast<F>(18446744073709551616.0)) return static_cast<I>(std::numeric_limits<std::uint64_t>::max());
        return static_cast<I>(static_cast<std::uint64_t>(f));
    }
}

// Convert one element of type S to T.
template <class S, class T>
constexpr T convert_element(S s) noexcept {
    if constexpr (std::is_same_v<S, T>) {
        return s;
    } else if constexpr (std::is_same_v<T, bool>) {
        return widen(s) != 0;
    } else if constexpr (is_f16_v<T>) {
        if constexpr (std::is_same_v<S, bool>) {
            return T::from_bits(s ? (std::is_same_v<T, base::bfloat16> ? 0x3F80 : 0x3C00) : 0);
        } else {
            return T::from_float(static_cast<float>(widen(s)));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(widen(s));
    } else if constexpr (std::is_floating_point_v<decltype(widen(s))>) {
        return float_to_integer<T>(widen(s));
    } else {
        return static_cast<T>(s);
    }
}

}  // namespace nd
