// Stacking arrays along their first axis without copying elements: the result reads each row from
// the member array that holds it. Members whose rows share one shape give a static stack (dense
// eval and copy of every element type); rows of differing shapes, or dynamic members, give a
// dynamic stack that answers rows.
#pragma once

#include "nd/array.hpp"

#include <memory>
#include <vector>

namespace nd {

// The arrays joined along the first axis, in list order; the result keeps `owner` alive as long
// as it lives (with two or more members). An empty list gives a null array (dtype unknown), a
// list of one array that array. Checks, member by member in list order: a null member throws
// nd::invalid_operation "Null array"; another dtype "Can't stack arrays with different
// dtypes."; a shape that differs after the first axis makes the stack dynamic, and a different
// number of dimensions throws "Can't stack arrays with different dimensions.". A member without
// dimensions throws "Can't get size of scalar array.".
array vstack(std::vector<array> arrays, std::shared_ptr<const void> owner = {});

// The rows of a followed by those of b. Different dtypes throw "Can't stack arrays with different
// dtypes." (before the null checks), a null operand "Null array". Operands whose dimensions after
// the first differ (different ranks included) or that are dynamic give a dynamic stack of one
// dimension whose flat reads count rows; an operand without dimensions throws "Can't get size of
// scalar array.".
array vstack(array a, array b);

namespace impl {

// The members of a stack, the first stacked row of each, the stack's shape and the elements of
// one row (the product of the shape's dimensions after the first).
struct vstacked_list_array_base {
    std::vector<array> arrays;
    std::shared_ptr<const void> owner;
    std::vector<std::int64_t> row_offsets;
    qen::shape shape;
    std::int64_t row_size = 1;

    std::int64_t rows() const noexcept { return shape.empty() ? 0 : shape[0]; }
    // The member holding stacked row r (checked: nd::index_out_of_bounds).
    std::size_t member(std::int64_t r) const;
    array row(std::int64_t r) const;
};

// A stack whose rows share one shape; T is the element type.
template <class T>
struct vstacked_list_array;
template <class T>
using vstacked_array = vstacked_list_array<T>;
// A stack whose rows may differ in shape.
struct dynamic_vstacked_list_array;
using dynamic_vstacked_array = dynamic_vstacked_list_array;

// The static stack of two arrays of one dtype whose dimensions after the first agree.
array make_vstacked_array(nd::dtype d, array a, array b);

}  // namespace impl

}  // namespace nd
