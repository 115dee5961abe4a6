// Dot and matrix products: the left operand's last axis is contracted with the right operand's
// first. float32 and float64 go to the BLAS; other numeric dtypes use a typed loop that
// accumulates in the element type. The query function "DOT" is `dot`.
#pragma once

#include "nd/array.hpp"

namespace nd {

// Contract a's last axis with b's first, in the dtype both promote to: two vectors give a
// scalar, the result's dimensions are a's without its last followed by b's without its first.
// Two scalars give their element-wise product. Fails with "Can't compute dot product of
// different length arrays." when exactly one operand is a scalar or the axes differ in length.
array dot(array a, array b);

// The element-wise product of two arrays, consuming both.
array multiply(array a, array b);

}  // namespace nd
