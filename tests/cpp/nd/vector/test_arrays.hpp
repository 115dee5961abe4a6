// Small array makers for the vector function tests: dense arrays from element lists, and two
// holders that are not packed (a lazy view of another array and a list of rows), so that the
// paths for arrays without one contiguous buffer run too.
#pragma once

#include "nd/array.hpp"
#include "nd/impl/dense_array.hpp"

#include <boost/container/vector.hpp>

#include <initializer_list>
#include <string>
#include <vector>

namespace nd::test {

template <class T>
array dense(std::initializer_list<T> values, qen::shape shape) {
    return array::from_vector_with_shape(boost::container::vector<T>(values), shape);
}
template <class T>
array dense(std::initializer_list<T> values) {
    return dense<T>(values, qen::shape{static_cast<std::int64_t>(values.size())});
}
template <class T>
array dense_vector(const std::vector<T>& values, qen::shape shape) {
    return array::from_vector_with_shape(boost::container::vector<T>(values.begin(), values.end()), shape);
}

// Forwards element reads and rows to another array, but is neither packed nor evaluates
// itself: evaluation goes through the generic element walk.
struct lazy_view {
    array source;
    qen::shape shape() const { return source.shape(); }
    template <class U>
    U raw(std::int64_t i) const {
        return source.holder()->raw<U>(i);
    }
    array subscript(std::int64_t i) const { return source[i]; }
};

inline array lazy(array source) {
    metadata meta;
    meta.ndim = source.ndim();
    meta.dtype = source.dtype();
    return array::from_impl(lazy_view{std::move(source)}, meta);
}

// Rows given one by one; ragged when `dynamic` is set.
struct row_list {
    std::vector<array> rows;
    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(rows.size())}; }
    template <class U>
    U raw(std::int64_t) const {
        throw invalid_operation("raw reads of a row list");
    }
    array subscript(std::int64_t i) const { return rows.at(static_cast<std::size_t>(i)); }
};

inline array rows(std::vector<array> list, bool dynamic = true) {
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(list.empty() || list[0].is_null() ? 1 : list[0].ndim() + 1);
    meta.dtype = list.empty() ? dtype::uint8 : list[0].dtype();
    meta.is_dynamic = dynamic;
    return array::from_impl(row_list{std::move(list)}, meta);
}

// The extents of a shape, or of an array's shape, as a list.
inline std::vector<std::int64_t> extents(const qen::shape& s) {
    std::vector<std::int64_t> out;
    for (std::size_t k = 0; k < s.size(); ++k) out.push_back(s[k]);
    return out;
}
inline std::vector<std::int64_t> extents(const array& a) { return extents(a.shape()); }

// Bits of a zero-dimensional result, read through its own dtype.
template <class T>
T scalar_value(const array& a) {
    return a.value<T>(0);
}

}  // namespace nd::test
