// Whole-array reductions: every element of the evaluated argument, flattened in storage order,
// reduces to one zero-dimensional scalar stored inline. The query functions "AMAX", "AMIN",
// "SUM", "PROD", "L1_NORM", "L2_NORM" and "LINF_NORM" apply them row by row.
#pragma once

#include "nd/array.hpp"

namespace nd {

// Largest element, of the argument's dtype (the first occurrence; a NaN first element wins).
array amax(array a);
// Smallest element, of the argument's dtype.
array amin(array a);
// Sum in the element type: integers wrap, bool is a logical or, 16-bit floats round each step.
array sum(array a);
// Product in the element type, starting from 1; bool is a logical and.
array prod(array a);

// Sum of absolute values of the elements converted to float32, as a float32 scalar.
array l1_norm(array a);
// Euclidean norm of the elements converted to float32, as a float32 scalar.
array norm(array a);
// Largest absolute value of the elements converted to float32 (NaN passed over).
array linf_norm(array a);

}  // namespace nd
