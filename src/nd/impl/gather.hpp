// Dense copies of views whose elements are not numbers: str and bytes elements are copied into one
// buffer that the result owns, so the result outlives every source; dictionaries are shared.
#pragma once

#include "nd/array.hpp"

namespace nd::impl {

// The elements of a str, bytes or object array (any holder that answers rows and, for object,
// dictionary reads) as a dense array of the same shape. Null rows throw "Null array".
array gather_non_numeric(const array& a);

}  // namespace nd::impl
