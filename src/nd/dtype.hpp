// Element type codes of arrays: their names, widths and element types, the promotion and
// division tables of binary operations, and the one switch from a code to its element type.
#pragma once

#include "nd/dict.hpp"
#include "nd/exception.hpp"
#include "nd/f16.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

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

// The element of a dense array of each of the 16 dtypes, in code order, so that the alternative
// index of an element is its dtype code. str and bytes elements are views into storage that the
// array keeps alive; object elements are dictionary handles.
using element_variant = std::variant<bool, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t, std::int8_t,
                                     std::int16_t, std::int32_t, std::int64_t, float, double, std::string_view, dict,
                                     std::span<const std::uint8_t>, base::bfloat16, base::float16>;

template <dtype D>
struct dtype_traits {
    static_assert(code(D) < 16, "dtype unknown has no element type");
    using element_type = std::variant_alternative_t<code(D), element_variant>;
    static constexpr std::string_view name = std::array<std::string_view, 16>{
        "bool",  "uint8",   "uint16", "uint32", "uint64", "int8",  "int16",    "int32",
        "int64", "float32", "float64", "str",   "object", "bytes", "bfloat16", "float16"}[code(D)];
    static constexpr bool is_numeric = code(D) <= 10 || code(D) >= 14;
    // Bytes of one stored element; for str, object and bytes the width of their element view.
    static constexpr std::uint8_t width = sizeof(element_type);
};

namespace impl {

template <class T, std::size_t... I>
constexpr dtype dtype_of_element(std::index_sequence<I...>) noexcept {
    dtype found = dtype::unknown;
    ((std::is_same_v<T, std::variant_alternative_t<I, element_variant>> ? void(found = static_cast<dtype>(I)) : void()),
     ...);
    return found;
}

// The canonical element type of an integral type: the fixed-width type of its width and sign
// (long and long long both name int64, unsigned long and unsigned long long uint64).
template <class T>
using canonical_integer =
    std::conditional_t<std::is_signed_v<T>,
                       std::conditional_t<sizeof(T) == 1, std::int8_t,
                                          std::conditional_t<sizeof(T) == 2, std::int16_t,
                                                             std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>>>,
                       std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                          std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                             std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>>;

template <class T>
constexpr auto canonical_tag() {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) return std::type_identity<canonical_integer<T>>{};
    else return std::type_identity<T>{};
}

}  // namespace impl

// The canonical element type of T (T itself for every element type but the integral aliases).
template <class T>
using canonical_element_t = typename decltype(impl::canonical_tag<T>())::type;

// The dtype whose element type is T; integral types by width and sign.
template <class T>
inline constexpr dtype dtype_of = impl::dtype_of_element<canonical_element_t<std::remove_cv_t<T>>>(
    std::make_index_sequence<std::variant_size_v<element_variant>>());

// The name of a dtype ("bool", "uint8", …, "unknown"); a code above 16 has the empty name.
constexpr std::string_view dtype_name(dtype d) noexcept {
    constexpr std::array<std::string_view, dtype_count> names = {
        "bool",    "uint8",   "uint16", "uint32", "uint64", "int8",     "int16",   "int32",  "int64",
        "float32", "float64", "str",    "object", "bytes",  "bfloat16", "float16", "unknown",
    };
    return code(d) < dtype_count ? names[code(d)] : std::string_view();
}

constexpr bool is_numeric(dtype d) noexcept {
    return code(d) <= 10 || d == dtype::bfloat16 || d == dtype::float16;
}

constexpr bool is_non_numeric(dtype d) noexcept {
    return d == dtype::str || d == dtype::object || d == dtype::bytes;
}

[[noreturn]] void throw_non_numeric(dtype d);
[[noreturn]] void throw_unknown_dtype();

// Call f.template operator()<T>() with the element type T of any dtype below 16; code 16 and
// above throw unknown_dtype. The only switch from a dtype code to its element type.
template <class F>
decltype(auto) visit_dtype(dtype d, F&& f) {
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
    case dtype::str: return f.template operator()<std::string_view>();
    case dtype::object: return f.template operator()<dict>();
    case dtype::bytes: return f.template operator()<std::span<const std::uint8_t>>();
    case dtype::bfloat16: return f.template operator()<base::bfloat16>();
    case dtype::float16: return f.template operator()<base::float16>();
    default: throw_unknown_dtype();
    }
}

// True for the 13 numeric element types.
template <class T>
inline constexpr bool is_numeric_element_v = is_numeric(dtype_of<T>);

// visit_dtype over the 13 numeric dtypes; str, object and bytes throw non_numeric_dtype.
template <class F>
decltype(auto) visit_numeric(dtype d, F&& f) {
    using R = decltype(f.template operator()<bool>());
    return visit_dtype(d, [&]<class T>() -> R {
        if constexpr (is_numeric_element_v<T>) return f.template operator()<T>();
        else throw_non_numeric(d);
    });
}

// Width in bytes of a numeric dtype; throws non_numeric_dtype for str, object and bytes and
// unknown_dtype for code 16 and above.
constexpr std::uint8_t dtype_size(dtype d) {
    constexpr std::array<std::uint8_t, dtype_count> widths = {1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 0, 0, 0, 2, 2, 0};
    if (is_non_numeric(d)) {
        throw_non_numeric(d);
    }
    if (code(d) >= 16) {
        throw_unknown_dtype();
    }
    return widths[code(d)];
}

// Width used to walk element bytes: 1 for str, bytes and unknown; the 16-byte dictionary handle
// for object (object bytes in memory are always live handles); else dtype_size.
inline std::uint8_t element_width(dtype d) {
    if (d == dtype::object) {
        return 16;
    }
    return is_non_numeric(d) || d == dtype::unknown ? 1 : dtype_size(d);
}

// The dtype in which a binary element-wise operation is carried out: row the left operand's code,
// column the right's. Symmetric.
inline constexpr std::array<std::array<dtype, dtype_count>, dtype_count> dtype_promotion_table = [] {
    constexpr std::uint8_t rows[dtype_count][dtype_count] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 13, 14, 15, 16},
        {1, 1, 2, 3, 4, 6, 6, 7, 8, 9, 10, 11, 16, 13, 14, 15, 16},
        {2, 2, 2, 3, 4, 7, 7, 7, 8, 9, 10, 11, 16, 13, 9, 9, 16},
        {3, 3, 3, 3, 4, 8, 8, 8, 8, 10, 10, 11, 16, 13, 10, 10, 16},
        {4, 4, 4, 4, 4, 10, 10, 10, 10, 10, 10, 11, 16, 13, 10, 10, 16},
        {5, 6, 7, 8, 10, 5, 6, 7, 8, 9, 10, 11, 16, 13, 14, 15, 16},
        {6, 6, 7, 8, 10, 6, 6, 7, 8, 9, 10, 11, 16, 13, 9, 9, 16},
        {7, 7, 7, 8, 10, 7, 7, 7, 8, 10, 10, 11, 16, 13, 10, 10, 16},
        {8, 8, 8, 8, 10, 8, 8, 8, 8, 10, 10, 11, 16, 13, 10, 10, 16},
        {9, 9, 9, 10, 10, 9, 9, 10, 10, 9, 10, 11, 16, 13, 9, 9, 16},
        {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 11, 16, 13, 10, 10, 16},
        {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 16, 11, 11, 11, 16},
        {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 12, 16, 16, 16, 16},
        {13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 13, 11, 16, 13, 13, 13, 16},
        {14, 14, 9, 10, 10, 14, 9, 10, 10, 9, 10, 11, 16, 13, 14, 15, 16},
        {15, 15, 9, 10, 10, 15, 9, 10, 10, 9, 10, 11, 16, 13, 15, 15, 16},
        {16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16},
    };
    std::array<std::array<dtype, dtype_count>, dtype_count> table{};
    for (int a = 0; a < dtype_count; ++a) {
        for (int b = 0; b < dtype_count; ++b) {
            table[a][b] = static_cast<dtype>(rows[a][b]);
        }
    }
    return table;
}();

static_assert([] {
    for (int a = 0; a < dtype_count; ++a) {
        for (int b = 0; b < dtype_count; ++b) {
            if (dtype_promotion_table[a][b] != dtype_promotion_table[b][a]) return false;
        }
    }
    return true;
}());

// Result dtype of a binary element-wise operation; codes above 16 give unknown.
constexpr dtype promote(dtype left, dtype right) noexcept {
    return code(left) < dtype_count && code(right) < dtype_count ? dtype_promotion_table[code(left)][code(right)]
                                                                 : dtype::unknown;
}

// The floating dtype in which a promoted dtype is divided: integers and bool in the floating
// dtype of their width, the one-byte ones in float16; a floating dtype divides in itself. The
// non-numeric codes map to unknown.
inline constexpr std::array<dtype, dtype_count> division_dtype_table = [] {
    std::array<dtype, dtype_count> table{};
    for (int c = 0; c < dtype_count; ++c) {
        const auto d = static_cast<dtype>(c);
        if (!is_numeric(d)) {
            table[c] = dtype::unknown;
        } else if (d == dtype::float32 || d == dtype::float64 || d == dtype::bfloat16 || d == dtype::float16) {
            table[c] = d;
        } else {
            const std::uint8_t width = dtype_size(d);
            table[c] = width <= 2 ? dtype::float16 : width == 4 ? dtype::float32 : dtype::float64;
        }
    }
    return table;
}();

static_assert(division_dtype_table[code(dtype::boolean)] == dtype::float16 &&
              division_dtype_table[code(dtype::uint16)] == dtype::float16 &&
              division_dtype_table[code(dtype::int32)] == dtype::float32 &&
              division_dtype_table[code(dtype::uint64)] == dtype::float64 &&
              division_dtype_table[code(dtype::bfloat16)] == dtype::bfloat16);

static_assert(dtype_of<long> == dtype::int64 && dtype_of<long long> == dtype::int64 &&
              dtype_of<unsigned long> == dtype::uint64 && dtype_of<unsigned long long> == dtype::uint64 &&
              dtype_of<std::string_view> == dtype::str && dtype_of<dict> == dtype::object &&
              dtype_of<std::span<const std::uint8_t>> == dtype::bytes && dtype_of<base::float16> == dtype::float16);
static_assert(dtype_traits<dtype::float16>::name == "float16" && dtype_traits<dtype::int32>::width == 4);

}  // namespace nd
