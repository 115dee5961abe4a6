// Sign codes of float vectors and their scoring against a float query, maximal-marginal-relevance
// selection, and the nearest-centroid assignment that k-means runs per chunk of rows.
#pragma once

#include "index/vdb/distance.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vdb {

// One bit per dimension, set when the sign bit is clear; first dimension of a byte is its top
// bit. d must be a multiple of 8.
std::vector<std::uint8_t> binary_quantize_bits(const float* values, std::size_t d);

// For each code of d / 8 bytes in `codes` (length bytes in all): -(q . b) / |q|^2 with b the
// code read as +1 / -1 per bit. Smaller is a better match. A zero query scores every code 0.
std::vector<float> binary_code_distances(const float* query, std::size_t d, const std::uint8_t* codes,
                                         std::size_t length);

// Choose min(m, candidates) distinct candidates by maximal marginal relevance under cosine
// similarity (relevance weight 0.6): indices in the order chosen and the score of each choice.
std::pair<std::vector<std::int32_t>, std::vector<float>> mmr_select(const float* query,
                                                                    const std::vector<std::vector<float>>& candidates,
                                                                    int d, int m);

namespace impl {

// Write to out[r] the index of the centroid nearest to row r for r in [first, end): strictly
// smaller distances win, so ties keep the lower index and NaN never wins; k = 0 writes 0.
void assign_nearest_centroids(const float* rows, std::int64_t first, std::int64_t end, const float* centroids,
                              std::uint32_t k, std::uint32_t d, distance_fn kernel, std::int32_t* out) noexcept;

}  // namespace impl
}  // namespace vdb
