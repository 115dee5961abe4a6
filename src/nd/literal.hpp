// The ARRAY[...] text of numeric arrays, as the query language writes array literals.
#pragma once

#include "nd/array.hpp"

#include <string>

namespace nd {

// Every level, scalars included, is wrapped in ARRAY[...]; floats print with six decimals.
// Non-numeric dtypes fail with non_numeric_dtype, code 16 and above with unknown_dtype.
std::string array_to_literal(const array& a);

}  // namespace nd
