// Arrays of text: a single string of 40 bytes or more (short ones live inside the array value)
// and a list of strings presented as a one-dimensional dynamic array. Bytes are uninterpreted.
#pragma once

#include "nd/array.hpp"

#include <string>
#include <vector>

namespace nd::impl {

struct string_array {
    using holder_t = std::string;
    std::shared_ptr<const holder_t> text;

    qen::shape shape() const noexcept { return {}; }
    byte_span data() const noexcept { return {reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}; }
    template <class U>
    U raw(std::int64_t i) const;
    array subscript(std::int64_t) const { throw invalid_operation("Can't subscript scalar array."); }
};

struct string_vector_array {
    struct holder_t {
        std::vector<std::string> strings;
        qen::shape shape;
    };
    std::shared_ptr<const holder_t> state;

    qen::shape shape() const { return state->shape; }
    template <class U>
    U raw(std::int64_t) const { throw_non_numeric(nd::dtype::str); }
    array subscript(std::int64_t i) const;
};

}  // namespace nd::impl

namespace nd {

// A one-dimensional dynamic str array over the strings (taken over).
array make_string_vector_array(std::vector<std::string> strings);

}  // namespace nd
