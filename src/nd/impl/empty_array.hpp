// Arrays with a dtype and a full shape but no element data: every element reads as the zero
// element of its dtype (0, false, the empty text, the null dictionary). Also the dynamic arrays
// whose rows are None values or zero-filled arrays of known shapes.
#pragma once

#include "nd/array.hpp"
#include "nd/shape_array.hpp"

#include <vector>

namespace nd::impl {

template <dtype D>
struct empty_array {
    qen::shape shape_;

    qen::shape shape() const { return shape_; }
    template <class U>
    U raw(std::int64_t) const {
        if constexpr (is_non_numeric(D)) throw_non_numeric(D);
        else return 0;
    }
    dict dict_value(std::int64_t) const requires(D == dtype::object) { return dict(); }
    array subscript(std::int64_t) const;
};

// Rows that have no value: each is a None array of the dtype.
struct empty_dynamic_array {
    std::int64_t rows;
    nd::dtype dtype_;

    qen::shape shape() const { return qen::shape{rows}; }
    template <class U>
    U raw(std::int64_t) const { return make_none_array(dtype_, 0).value<U>(0); }
    array subscript(std::int64_t) const { return make_none_array(dtype_, 0); }
};

// Rows whose shapes are known but whose data were not loaded: zero-filled arrays.
template <class S>
struct empty_dynamic_multidimensional_array {
    std::shared_ptr<const S> shapes;
    std::int64_t rows;
    nd::dtype dtype_;

    qen::shape shape() const { return qen::shape{rows}; }
    template <class U>
    U raw(std::int64_t p) const { return subscript(p).template value<U>(0); }
    array subscript(std::int64_t i) const;
};

}  // namespace nd::impl

namespace nd {

// An array of the dtype and shape whose elements all read as zero; dtype 16 and above fail
// with unknown_dtype.
array make_empty_array(nd::dtype dtype, qen::shape shape);
// n rows, each a None array of the dtype.
array make_empty_dynamic_array(std::int64_t rows, nd::dtype dtype);
// One zero-filled row per shape.
array make_empty_dynamic_array(nd::dtype dtype, std::vector<qen::shape> shapes);
// Zero-filled rows whose shapes come from a chunk's shape table.
array make_empty_dynamic_array(nd::dtype dtype, qen::shape_array<unsigned int> table);

}  // namespace nd
