#include "api/data_types.hpp"

#include "api/exception.hpp"

#include <array>
#include <memory>
#include <utility>

namespace velari_api {

namespace {

struct named_dtype {
    std::string_view name;
    nd::dtype dtype;
};

constexpr std::array<named_dtype, 15> data_type_names{{
    {"int8", nd::dtype::int8},
    {"int16", nd::dtype::int16},
    {"int32", nd::dtype::int32},
    {"int64", nd::dtype::int64},
    {"uint8", nd::dtype::uint8},
    {"uint16", nd::dtype::uint16},
    {"uint32", nd::dtype::uint32},
    {"uint64", nd::dtype::uint64},
    {"float16", nd::dtype::float16},
    {"float32", nd::dtype::float32},
    {"float64", nd::dtype::float64},
    {"bool", nd::dtype::boolean},
    {"boolean", nd::dtype::boolean},
    {"text", nd::dtype::str},
    {"bytes", nd::dtype::bytes},
}};

bool equals_ignoring_ascii_case(std::string_view lower, std::string_view text) {
    if (lower.size() != text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

nd::type::element_type element_of(const type_or_name& dtype) {
    if (const auto* t = std::get_if<nd::type>(&dtype)) {
        return t->element();
    }
    return type_from_string(std::get<std::string>(dtype)).element();
}

}  // namespace

nd::type type_from_string(std::string_view name) {
    for (const auto& entry : data_type_names) {
        if (equals_ignoring_ascii_case(entry.name, name)) {
            return nd::type::scalar(entry.dtype);
        }
    }
    throw unknown_string_type(name);
}

nd::type array_type(const type_or_name& dtype, std::uint8_t dimensions) {
    return nd::type::array(element_of(dtype), dimensions);
}

nd::type array_type(const type_or_name& dtype, const std::vector<std::int32_t>& shape) {
    std::vector<std::int64_t> extents(shape.begin(), shape.end());
    return nd::type::with_shape(element_of(dtype), qen::shape(std::span<const std::int64_t>(extents)));
}

nd::type array_type(const type_or_name& dtype) { return nd::type(element_of(dtype)); }

nd::type struct_type(const std::map<std::string, type_or_name>& fields) {
    nd::schema members;
    for (const auto& [name, field] : fields) {
        if (const auto* t = std::get_if<nd::type>(&field)) {
            members.insert_member(name, *t);
        } else {
            members.insert_member(name, type_from_string(std::get<std::string>(field)));
        }
    }
    return nd::type::scalar(std::make_shared<const nd::schema>(std::move(members)));
}

}  // namespace velari_api
