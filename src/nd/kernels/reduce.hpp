// Whole-buffer reductions over raw element spans: maximum, minimum, sum, product, the three
// float32 norms, and the non-zero scans behind truth tests and non-zero indices. The array
// functions evaluate their argument and hand its element bytes here.
//
// Element types: the eight integer types, float, double, float16 and bfloat16. bool buffers are
// scanned as bytes (any non-zero byte is true): sum is any_nonzero, product all_nonzero, and
// maximum and minimum compare the bytes unsigned.
#pragma once

#include "nd/kernels/half.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nd::kernels {

// Return the first occurrence of the largest element, compared in the element's arithmetic
// type; a NaN first element is the answer, a later NaN is never chosen; 0 for no elements.
template <class T>
T amax(std::span<const T> x) noexcept;
// As amax, for the smallest element.
template <class T>
T amin(std::span<const T> x) noexcept;
// Sum in the element type: integers wrap, 16-bit floats add left to right and round at every
// step, float and double add pairwise (a running sum up to rounding).
template <class T>
T sum(std::span<const T> x) noexcept;
// Product left to right in the element type, starting from 1.
template <class T>
T prod(std::span<const T> x) noexcept;

// Sum of |x| in float32, added pairwise.
float l1_norm(std::span<const float> x) noexcept;
// Square root of the sum of x*x (each product rounded), added pairwise.
float l2_norm(std::span<const float> x) noexcept;
// Largest |x|, starting from 0; NaN elements are passed over.
float linf_norm(std::span<const float> x) noexcept;

// Truth of one element: integers and bytes non-zero, floats unequal to 0 (NaN is true), 16-bit
// floats with any bit below the sign bit set.
template <class T>
bool all_nonzero(std::span<const T> x) noexcept;
template <class T>
bool any_nonzero(std::span<const T> x) noexcept;
// Append the positions of the non-zero elements, ascending, to `out`.
template <class T>
void nonzero_positions(std::span<const T> x, std::vector<std::int64_t>& out);

}  // namespace nd::kernels
