// Vector similarity of arrays: cosine similarity ("COSINE_SIMILARITY", "MMR_SIMILARITY") and
// Hamming distances between byte vectors ("HAMMING_DISTANCE").
#pragma once

#include "nd/array.hpp"

namespace nd {

// dot(a, b) / (norm(a) * norm(b)), a lazily divided array; zero vectors give NaN.
array cosine_similarity(array a, array b);

// Bit distances between a and b converted to uint8: one distance when their byte lengths are
// equal, else one per row of the longer, cut into rows of the shorter's length. A uint16 array.
// Rows of 8192 bytes or more (whose distances could exceed 16 bits) are refused.
array hamming_distance(array a, array b);

}  // namespace nd
