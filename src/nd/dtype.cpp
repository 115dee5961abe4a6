#include "nd/dtype.hpp"

#include <array>

namespace nd {

namespace {

constexpr std::array<std::string_view, dtype_count> names = {
    "bool",  "uint8", "uint16",  "uint32", "uint64", "int8",     "int16",   "int32",  "int64",
    "float32", "float64", "str", "object", "bytes",  "bfloat16", "float16", "unknown",
};

constexpr std::uint8_t promotion[dtype_count][dtype_count] = {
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

}  // namespace

std::string_view dtype_name(dtype d) noexcept {
    return code(d) < dtype_count ? names[code(d)] : std::string_view();
}

void throw_non_numeric(dtype d) {
    throw non_numeric_dtype("Dtype {} is not numeric.", dtype_name(d));
}

std::uint8_t dtype_size(dtype d) {
    switch (d) {
    case dtype::boolean:
    case dtype::uint8:
    case dtype::int8: return 1;
    case dtype::uint16:
    case dtype::int16:
    case dtype::bfloat16:
    case dtype::float16: return 2;
    case dtype::uint32:
    case dtype::int32:
    case dtype::float32: return 4;
    case dtype::uint64:
    case dtype::int64:
    case dtype::float64: return 8;
    case dtype::str:
    case dtype::object:
    case dtype::bytes: throw_non_numeric(d);
    default: throw unknown_dtype();
    }
}

dtype promote(dtype left, dtype right) noexcept {
    return static_cast<dtype>(promotion[code(left)][code(right)]);
}

}  // namespace nd
