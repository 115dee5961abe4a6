// Data types described from Python: the reading of data-type names ("int32", "Float32",
// "boolean", "text") and the builders behind the type constructors Array and Struct.
#pragma once

#include "nd/types/type.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velari_api {

// A data type given by name or as a type (the name first, so that the variant has a default).
using type_or_name = std::variant<std::string, nd::type>;

// Read a data-type name, ignoring ASCII case: the integer and float names ("int8" … "uint64",
// "float16", "float32", "float64"), "bool" or "boolean", "text" and "bytes", each giving the
// scalar type of its dtype. Another text fails with unknown_string_type naming it as given.
nd::type type_from_string(std::string_view name);
// The same reader under the names the type constructors and column definitions use.
inline nd::type data_type_from_string(std::string_view name) { return type_from_string(name); }
inline nd::type parse_data_type(std::string_view name) { return type_from_string(name); }

// The element of `dtype` (its shape dropped) with `dimensions` open extents; 0 gives the scalar.
nd::type array_type(const type_or_name& dtype, std::uint8_t dimensions);
// The element of `dtype` with the shape of the extents: [] the scalar, [-2] the unknown shape,
// -1 an open extent.
nd::type array_type(const type_or_name& dtype, const std::vector<std::int32_t>& shape);
// The element of `dtype` with the unknown shape.
nd::type array_type(const type_or_name& dtype);

// The scalar type of a new schema holding the fields in the map's (byte) order, each with its
// whole type; a name is read by type_from_string, and the first unreadable one fails the call.
nd::type struct_type(const std::map<std::string, type_or_name>& fields);

}  // namespace velari_api
