// Element-wise equality of two arrays, compared in the dtype both promote to: numbers element
// by element (an operand without dimensions against every element of the other), texts as
// whole byte strings, dictionaries by their JSON values.
#pragma once

#include "nd/array.hpp"

namespace nd {

// A bool array of the element-wise equality (a bool scalar for texts). When either operand is
// None the left operand comes back unchanged. bytes fail with nd::non_comparable_dtype.
array equal(array left, array right);

}  // namespace nd
