// Array types: what values an array may hold (a dtype, or a schema of named member types for
// dictionaries) and a shape that may leave extents (-1) or the dimension count (the unknown
// shape) open. Stored as JSON {"scalar_type", "shape"} and shown as text.
#pragma once

#include "nd/dtype.hpp"
#include "nd/shape.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace qen {
class const_json;
class json;
}  // namespace qen

namespace nd {

class schema;

class type {
public:
    using element_type = std::variant<nd::dtype, std::shared_ptr<const schema>>;

    // The element with the unknown shape: nothing about the dimensions is fixed.
    type(element_type element) : shape_(qen::shape::unknown()), element_(std::move(element)) {}
    type(nd::dtype d) : type(element_type(d)) {}
    // The element with exactly zero dimensions.
    static type scalar(element_type element) { return with_shape(std::move(element), qen::shape()); }
    // The element with n open extents (-1); n = 0 gives the scalar shape.
    static type array(element_type element, std::uint8_t n);
    static type with_shape(element_type element, qen::shape shape) {
        type t(std::move(element));
        t.shape_ = std::move(shape);
        return t;
    }

    const qen::shape& shape() const noexcept { return shape_; }
    const element_type& element() const noexcept { return element_; }
    // The schema of a dictionary type, or nullptr.
    const schema* schema_ptr() const noexcept {
        const auto* s = std::get_if<1>(&element_);
        return s ? s->get() : nullptr;
    }
    // dtype of the elements: object for a schema.
    nd::dtype element_dtype() const noexcept {
        const auto* d = std::get_if<0>(&element_);
        return d ? *d : nd::dtype::object;
    }

    qen::json to_json() const;
    static type from_json(const qen::const_json& value);

    friend bool operator==(const type& a, const type& b);

private:
    qen::shape shape_;
    element_type element_;
};

// The named member types of a dictionary type, in the order names were first inserted.
class schema {
public:
    // Insert (name, t) unless the name is present (the first type stays).
    void insert_member(std::string name, type t);
    std::size_t size() const noexcept { return members_.size(); }
    const std::vector<std::pair<std::string, type>>& members() const noexcept { return members_; }
    auto begin() const noexcept { return members_.begin(); }
    auto end() const noexcept { return members_.end(); }
    bool contains(std::string_view name) const { return positions_.count(std::string(name)) != 0; }
    // The member type; a missing name throws std::out_of_range "map::at:  key not found".
    const type& at(std::string_view name) const;

    friend bool operator==(const schema& a, const schema& b) { return a.members_ == b.members_; }

private:
    std::unordered_map<std::string, std::size_t> positions_;
    std::vector<std::pair<std::string, type>> members_;
};

// Read a dtype name: the names of the dtype table but "unknown", and the aliases "str32" and
// "text" (str) and "Any" and "List" (object); another text fails with unknown_dtype
// "Unknown dtype: " + text.
nd::dtype array_dtype_from_name(std::string_view name);
// The same from the JSON value of a "dtype" key: null or an object without members reads as
// unknown after the warning "null datatype"; other values that are not strings are refused.
nd::dtype array_dtype_from_name(const qen::const_json& value);

// The element text: a dtype name (str shown as "text"), or one line per schema member.
std::string type_to_string(const type::element_type& element);
// "float32", "array(dtype=float32, shape=(None, 3))"; with indent every line moves four blanks in.
std::string type_repr(const type& t, bool indent = false);

}  // namespace nd
