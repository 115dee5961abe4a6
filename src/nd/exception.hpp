// The error family of the array library: every failure of an array operation derives from
// nd::exception, which derives from the engine's error root.
#pragma once

#include "runtime/base/exception.hpp"

#include <string_view>

namespace nd {

struct exception : base::exception {
    using base::exception::exception;
};

// An operation the array cannot answer; the message is "Invalid Operation: " + the given text.
struct invalid_operation : exception {
    explicit invalid_operation(std::string_view text) : exception("Invalid Operation: {}", text) {}
};

struct unknown_dtype : exception {
    unknown_dtype() : exception("Dtype is unknown.") {}
    using exception::exception;
};

struct non_numeric_dtype : exception {
    using exception::exception;
};

struct cannot_cast_dtype : exception {
    cannot_cast_dtype(std::string_view from, std::string_view to)
        : exception("Cannot cast from type {} to type {}", from, to) {}
};

struct invalid_type : exception {
    using exception::exception;
};

struct invalid_type_dimensions : exception {
    invalid_type_dimensions(long long expected, long long provided)
        : exception("Data must have {} dimensions provided {}", expected, provided) {}
};

struct non_comparable_dtype : exception {
    using exception::exception;
};

struct invalid_dynamic_eval : exception {
    invalid_dynamic_eval() : exception("Can't eval dynamic shape array.") {}
    using exception::exception;
};

// Evaluation of a dynamic array whose rows differ in shape.
struct invalid_dynamic_eval_shapes_missmatch : invalid_dynamic_eval {
    using invalid_dynamic_eval::invalid_dynamic_eval;
};

// A position outside an axis; an empty axis has its own message.
struct index_out_of_bounds : exception {
    index_out_of_bounds(long long index, long long size)
        : exception(size == 0 ? exception("Cannot subscript an empty array. Tried to subscript with index: {}", index)
                              : exception("Index {} is out of bounds [0-{})", index, size)) {}
};

struct shape_dimensions_do_not_match : exception {
    shape_dimensions_do_not_match(long long left, long long right)
        : exception("Shape dimensions do not match {} != {} ", left, right) {}
};

}  // namespace nd
