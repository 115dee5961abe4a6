// Element type codes of arrays: their names, widths, the promotion table of binary operations
// and the one switch that maps a numeric code to its C++ element type.
#pragma once

#include "nd/exception.hpp"
#include "nd/f16.hpp"

#include <cstdint>
#include <string_view>
#include <type_traits>

namespace nd {

enum class dtype : std::uint8_t {
    boolean = 0,
    uint8 = 1,
    uint16 = 2,
    uint32 = 3,
    uint64 = 4,
    int8 = 5,
    int16 = 6,
    int32 = 7,
    int64 = 8,
    float32 = 9,
    float64 = 10,
    str = 11,
    object = 12,
    bytes = 13,
    bfloat16 = 14,
    float16 = 15,
    unknown = 16,
};

inline constexpr int dtype_count = 17;

constexpr std::uint8_t code(dtype d) noexcept { return static_cast<std::uint8_t>(d); }

// The name of a dtype ("bool", "uint8", …); a code above 16 has the empty name.
std::string_view dtype_name(dtype d) noexcept;

constexpr bool is_numeric(dtype d) noexcept {
    return code(d) <= 10 || d == dtype::bfloat16 || d == dtype::float16;
}

constexpr bool is_non_numeric(dtype d) noexcept {
    return d == dtype::str || d == dtype::object || d == dtype::bytes;
}

// Width in bytes of a numeric dtype; throws non_numeric_dtype for str, object and bytes and
// unknown_dtype for code 16 and above.
std::uint8_t dtype_size(dtype d);

// Width used to walk element bytes: 1 for str, bytes and unknown; the 16-byte dictionary handle
// for object (object bytes in memory are always live handles); else dtype_size.
inline std::uint8_t element_width(dtype d) {
    if (d == dtype::object) {
        return 16;
    }
    return is_non_numeric(d) || d == dtype::unknown ? 1 : dtype_size(d);
}

// Result dtype of a binary elementwise operation; both codes must be valid (0..16).
dtype promote(dtype left, dtype right) noexcept;

[[noreturn]] void throw_non_numeric(dtype d);

template <dtype D>
struct dtype_traits;

#define VELARI_DTYPE_TRAITS(D, T)                       \
    template <>                                         \
    struct dtype_traits<dtype::D> {                     \
        using element_type = T;                         \
        static constexpr std::uint8_t width = sizeof(T); \
    };
VELARI_DTYPE_TRAITS(boolean, bool)
VELARI_DTYPE_TRAITS(uint8, std::uint8_t)
VELARI_DTYPE_TRAITS(uint16, std::uint16_t)
VELARI_DTYPE_TRAITS(uint32, std::uint32_t)
VELARI_DTYPE_TRAITS(uint64, std::uint64_t)
VELARI_DTYPE_TRAITS(int8, std::int8_t)
VELARI_DTYPE_TRAITS(int16, std::int16_t)
VELARI_DTYPE_TRAITS(int32, std::int32_t)
VELARI_DTYPE_TRAITS(int64, std::int64_t)
VELARI_DTYPE_TRAITS(float32, float)
VELARI_DTYPE_TRAITS(float64, double)
VELARI_DTYPE_TRAITS(bfloat16, base::bfloat16)
VELARI_DTYPE_TRAITS(float16, base::float16)
#undef VELARI_DTYPE_TRAITS

// The dtype whose element type is T (numeric element types only).
template <class T>
inline constexpr dtype dtype_of = [] {
    if constexpr (std::is_same_v<T, bool>) return dtype::boolean;
    else if constexpr (std::is_same_v<T, base::bfloat16>) return dtype::bfloat16;
    else if constexpr (std::is_same_v<T, base::float16>) return dtype::float16;
    else if constexpr (std::is_same_v<T, float>) return dtype::float32;
    else if constexpr (std::is_same_v<T, double>) return dtype::float64;
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        if constexpr (sizeof(T) == 1) return dtype::int8;
        else if constexpr (sizeof(T) == 2) return dtype::int16;
        else if constexpr (sizeof(T) == 4) return dtype::int32;
        else return dtype::int64;
    } else {
        static_assert(std::is_integral_v<T>, "not a numeric element type");
        if constexpr (sizeof(T) == 1) return dtype::uint8;
        else if constexpr (sizeof(T) == 2) return dtype::uint16;
        else if constexpr (sizeof(T) == 4) return dtype::uint32;
        else return dtype::uint64;
    }
}();

// Call f.template operator()<T>() with the element type of numeric dtype d; throws for the
// others as dtype_size does. The only switch from a numeric code to its element type.
template <class F>
decltype(auto) visit_numeric(dtype d, F&& f) {
    switch (d) {
    case dtype::boolean: return f.template operator()<bool>();
    case dtype::uint8: return f.template operator()<std::uint8_t>();
    case dtype::uint16: return f.template operator()<std::uint16_t>();
    case dtype::uint32: return f.template operator()<std::uint32_t>();
    case dtype::uint64: return f.template operator()<std::uint64_t>();
    case dtype::int8: return f.template operator()<std::int8_t>();
    case dtype::int16: return f.template operator()<std::int16_t>();
    case dtype::int32: return f.template operator()<std::int32_t>();
    case dtype::int64: return f.template operator()<std::int64_t>();
    case dtype::float32: return f.template operator()<float>();
    case dtype::float64: return f.template operator()<double>();
    case dtype::bfloat16: return f.template operator()<base::bfloat16>();
    case dtype::float16: return f.template operator()<base::float16>();
    case dtype::str:
    case dtype::object:
    case dtype::bytes: throw_non_numeric(d);
    default: throw unknown_dtype();
    }
}

}  // namespace nd
