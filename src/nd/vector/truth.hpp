// Truth of whole arrays and positions of their non-zero elements. An element is true when it
// is not zero: NaN is true, both zeros are false, and a 16-bit float is true when any bit
// below its sign bit is set. The query functions "ALL", "ANY", "ALL_STRICT" and "NONZERO" and
// the executor's WHERE masks rest on these.
#pragma once

#include "nd/array.hpp"

#include <cstdint>
#include <vector>

namespace nd {

// True when no element is zero (so for an array without elements).
bool all_true(const array& a);
// True when some element is non-zero.
bool any_true(const array& a);

// Flat row-major positions of the non-zero elements, ascending, however the array is stored.
// A ragged array lists the rows whose first element is non-zero; rows that are null, empty or
// cannot be read as numbers do not count.
std::vector<std::int64_t> nonzero_indices(const array& a);

}  // namespace nd
