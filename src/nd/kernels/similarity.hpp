// Vector similarity kernels over raw buffers: Hamming distances between byte rows, the float32
// cosine kernels chosen by row length, sign-bit quantization, mean pooling of token matrices,
// and the late-interaction (MAXSIM) scores. The vector index library uses these same kernels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nd::kernels {

// Count the differing bits of two byte runs of length n.
std::uint64_t hamming_bits(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) noexcept;

// Write to out[k] the number of bits in which row k of `rows` (count rows of width bytes each)
// differs from `ref` (width bytes). Counts are kept in 32 bits and stored in 16: callers keep
// width below 8192 bytes, so that no count can exceed 65535.
void hamming_rows(const std::uint8_t* ref, std::size_t width, const std::uint8_t* rows,
                  std::size_t count, std::uint16_t* out) noexcept;

// A float32 cosine kernel: (a·b / n(a)) / n(b) over `length` values of each row, the norm n
// guarded by 1e-30 in the form its grouping fixes.
using cosine_kernel = float (*)(const float* a, const float* b, std::int32_t length);

// 16 values per step, length a multiple of 16: n = sqrt(A) + e.
float cosine_step16(const float* a, const float* b, std::int32_t length) noexcept;
// 4 values per step, length a multiple of 4: n = sqrt(A + e).
float cosine_step4(const float* a, const float* b, std::int32_t length) noexcept;
// 16 per step with the remainder apart (other lengths above 16):
// n = sqrt((sqrt(A) + e)^2 + (sqrt(R) + e)^2) + e.
float cosine_step16_rest(const float* a, const float* b, std::int32_t length) noexcept;
// 4 per step with the remainder apart (lengths 5 to 15 that are no multiple of 4):
// n = sqrt((sqrt(A + e))^2 + (sqrt(R) + e)^2) + e.
float cosine_step4_rest(const float* a, const float* b, std::int32_t length) noexcept;
// Plain loop (lengths 1 to 3): n = sqrt(sum of squares) + e; a length of 0 or less gives 0.
float cosine_plain(const float* a, const float* b, std::int32_t length) noexcept;
// Pick the kernel for rows of `length` values.
cosine_kernel cosine_kernel_for(std::int32_t length) noexcept;

// One bit per value, most significant first within each byte: set when the sign bit is clear.
// `count` is a multiple of 8.
std::vector<std::uint8_t> binary_quantize_bits(const float* values, std::size_t count);

// Mean-pool `rows` rows of `dim` values into 32 rows of runs of rows / 32 consecutive rows
// (rows >= 32; the last rows % 32 rows take no part). out holds 32 * dim values.
void pool_rows32(const float* x, std::size_t rows, std::size_t dim, float* out) noexcept;

// Late interaction: for each of the query's rows the best cosine similarity (at least 0) over
// the document's rows, summed in order. Rows are `length` float32 values.
float maxsim(const float* query, std::size_t query_rows, const float* document,
             std::size_t document_rows, std::int32_t length) noexcept;
// The same over rows of 128 values with n = sqrt(sum of squares) + e, in four lanes.
float maxsim_float_128(const float* query, std::size_t query_rows, const float* document,
                       std::size_t document_rows);
// Over rows of 16 bytes: each query row adds 1 - h / 128, h its least Hamming distance to a
// document row. Without document rows a query row adds 0.
float maxsim_binary_128(const std::uint8_t* query, std::size_t query_rows,
                        const std::uint8_t* document, std::size_t document_rows) noexcept;

}  // namespace nd::kernels
