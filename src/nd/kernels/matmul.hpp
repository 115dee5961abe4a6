// Dense row-major matrix products C = A·B over raw element buffers: float and double through
// CBLAS (one BLAS thread per call, since calls arrive from many worker threads at once), every
// other element type through a typed loop that accumulates in the element type.
#pragma once

#include "nd/kernels/half.hpp"

#include <cstddef>
#include <cstdint>

namespace nd::kernels {

// Multiply a (rows × inner) by b (inner × cols) into c (rows × cols), overwriting c.
// Integer products and sums wrap at the element width; for every (i, j) the sum over k runs in
// ascending k, and 16-bit floats round the product and the sum to 16 bits at every step.
// bool elements are bytes (non-zero is true); the result byte is 1 when any a·b pair is true.
template <class T>
void matmul(const T* a, const T* b, T* c, std::size_t rows, std::size_t inner, std::size_t cols);

// The bool product over byte buffers.
void matmul_bool(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* c, std::size_t rows,
                 std::size_t inner, std::size_t cols);

}  // namespace nd::kernels
