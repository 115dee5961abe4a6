// Arrays whose rows are whole arrays: a list of arrays presented as one dynamic array (rows may
// differ in shape), and one array repeated n times along a new first axis.
#pragma once

#include "nd/array.hpp"

#include <boost/container/vector.hpp>

#include <vector>

namespace nd::impl {

template <class C>
struct dynamic_array {
    std::shared_ptr<const C> rows;

    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(rows->size())}; }
    template <class U>
    U raw(std::int64_t p) const { return row_(p).template value<U>(0); }
    iterator begin() const { return iterator::list_position{rows->data()}; }
    iterator end() const { return iterator::list_position{rows->data() + rows->size()}; }
    array subscript(std::int64_t i) const { return row_(i); }

private:
    const array& row_(std::int64_t i) const;
};

struct dynamic_repeated_array {
    array value;
    qen::shape shape_;

    qen::shape shape() const { return shape_; }
    template <class U>
    U raw(std::int64_t) const { return value.template value<U>(0); }
    iterator begin() const;
    iterator end() const;
    array subscript(std::int64_t) const { return value; }
};

extern template struct dynamic_array<std::vector<array>>;
extern template struct dynamic_array<boost::container::vector<array>>;

}  // namespace nd::impl

namespace nd {

// A dynamic array over the rows (taken over); dtype and ndim come from row 0 (uint8 and 1 when
// empty). Rows of another dtype are converted where the array is read as one dtype.
array make_dynamic_array(std::vector<array> rows);
array make_dynamic_array(boost::container::vector<array> rows);
// value repeated count times along a new first axis, without copying it.
array make_repeated_array(array value, std::int64_t count);

}  // namespace nd
