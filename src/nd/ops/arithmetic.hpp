// Element-wise multiplication and true division of two arrays. An operand without dimensions
// pairs with every element of the other; two operands with dimensions must share one shape.
// When either operand is None the left operand comes back unchanged.
#pragma once

#include "nd/array.hpp"

namespace nd {

// Product in the promoted dtype of the two operands.
array multiplies(array left, array right);

// Quotient, always in a floating dtype: bool and integers of one or two bytes divide in
// float16, four-byte types in float32, eight-byte types in float64, bfloat16 in itself.
array divides(array left, array right);
// The by-value entry of the vector functions.
array divide(array left, array right);

}  // namespace nd
