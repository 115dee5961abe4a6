// Transposition of two-dimensional arrays as a lazy view: element (i, j) of the result is
// element (j, i) of the source; nothing is read or copied until the view is evaluated or read.
#pragma once

#include "nd/array.hpp"

namespace nd {

// The transpose of a two-dimensional numeric array, sharing the source. Evaluating it gives a
// dense array; its rows are new dense vectors.
array transpose(array a);

}  // namespace nd
