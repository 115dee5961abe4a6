// Whether an array contains a value: a substring test between two texts, else whether any row
// of the array equals the value in every element. The query function "CONTAINS" applies it to
// each pair of rows.
#pragma once

#include "nd/array.hpp"

namespace nd {

// Texts without the dynamic flag: byte-exact substring search (the empty pattern is always
// found). Otherwise rows along a's first axis are compared with b in order, stopping at the
// first match; a row that cannot be compared with b does not match.
bool contains(const array& a, const array& b);

}  // namespace nd
