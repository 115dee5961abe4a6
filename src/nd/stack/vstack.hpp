// Stacking arrays along their first axis without copying elements: the result reads each row from
// the member array that holds it. Arrays whose rows share one shape give a static stack; rows of
// differing shapes (or dynamic members) give a dynamic array of the members' rows.
#pragma once

#include "nd/array.hpp"

#include <vector>

namespace nd {

struct stack_exception : exception {
    using exception::exception;
};

// The arrays joined along the first axis, in list order. An empty list gives a null array and a
// list of one array that array. Members of different dtypes throw stack_exception "Can't stack
// arrays with different dtypes."; a null member throws invalid_operation "Null array"; a member
// without dimensions throws "Can't stack scalar arrays.".
array vstack(std::vector<array> arrays);

}  // namespace nd
