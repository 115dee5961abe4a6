// Compact summaries and late-interaction scores of multi-vector embeddings (one matrix of
// token vectors per row), used by the flat embeddings index and the query function "MAXSIM".
#pragma once

#include "nd/array.hpp"

#include <cstdint>

namespace nd {

// One bit per value of the float32 elements (other numeric dtypes are converted first), set
// when the sign bit is clear, eight to a byte, first value in the high bit: a uint8 array.
// Fails with "Quantization requires arrays of size divisible by 8".
array binary_quantize(array a);

// Mean-pool a (rows × dim) float32 matrix into 32 rows of runs of rows / 32 consecutive rows,
// as one float32 array of 32 * dim values; fewer than 32 rows come back unchanged. A row length
// other than dim fails with std::invalid_argument.
array pool_embeddings(array a, std::uint64_t dim);

// Late interaction of a query matrix with a document matrix (document first): each query row's
// best cosine similarity over the document rows (at least 0), summed; a float32 scalar.
// Both must be float16 or float32 matrices with equal row lengths.
array maxsim(array document, array query);
// The same over float32 rows of exactly 128 values, unchecked.
array maxsim_float_128(array document, array query);
// Over rows of 16 bytes (128 sign bits): each query row adds 1 - h / 128, h its least Hamming
// distance to a document row.
array maxsim_binary_128(array document, array query);

}  // namespace nd
