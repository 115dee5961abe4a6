#include "index/vdb/codes.hpp"

#include "nd/kernels/similarity.hpp"

#include <algorithm>
#include <limits>

namespace vdb {

std::vector<std::uint8_t> binary_quantize_bits(const float* values, std::size_t d) {
    return nd::kernels::binary_quantize_bits(values, d);
}

std::vector<float> binary_code_distances(const float* query, std::size_t d, const std::uint8_t* codes,
                                         std::size_t length) {
    const std::size_t n = d / 8;
    if (n == 0 || length < n) {
        return {};
    }
    float squares = 0;
    for (std::size_t i = 0; i < d; ++i) {
        squares += query[i] * query[i];
    }
    const std::size_t count = length / n;
    // A zero query matches every code equally; -1 / 0 would make every score NaN.
    if (!(squares > 0)) {
        return std::vector<float>(count, 0.0F);
    }
    const float scale = -1.0F / squares;
    std::vector<float> table(256 * n);
    for (std::size_t k = 0; k < n; ++k) {
        for (unsigned v = 0; v < 256; ++v) {
            float sum = 0;
            for (unsigned j = 0; j < 8; ++j) {
                const float q = query[8 * k + j];
                sum += ((v >> (7 - j)) & 1U) != 0 ? q : -q;
            }
            table[v * n + k] = sum;
        }
    }
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* code = codes + i * n;
        float sum = 0;
        for (std::size_t k = 0; k < n; ++k) {
            sum += table[std::size_t(code[k]) * n + k];
        }
        out[i] = scale * sum;
    }
    return out;
}

std::pair<std::vector<std::int32_t>, std::vector<float>> mmr_select(const float* query,
                                                                    const std::vector<std::vector<float>>& candidates,
                                                                    int d, int m) {
    constexpr float relevance_weight = 0.6F;
    constexpr float diversity_weight = 0.6F - 1.0F;
    const distance_fn similarity = impl::cosine_similarity(d);
    const std::size_t count = candidates.size();
    // Never pick a candidate twice: stop when all are chosen.
    const std::size_t picks = std::min<std::size_t>(count, static_cast<std::size_t>(std::max(m, 0)));
    std::vector<float> relevance(count);
    for (std::size_t i = 0; i < count; ++i) {
        relevance[i] = similarity(query, candidates[i].data(), d);
    }
    // Redundancy against the chosen ones, kept up to date as each is chosen.
    std::vector<float> redundancy(count, 0.0F);
    std::vector<bool> chosen(count, false);
    std::pair<std::vector<std::int32_t>, std::vector<float>> out;
    out.first.reserve(picks);
    out.second.reserve(picks);
    for (std::size_t round = 0; round < picks; ++round) {
        float best = -std::numeric_limits<float>::infinity();
        std::size_t best_index = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (chosen[i]) {
                continue;
            }
            float score = relevance_weight * relevance[i] + diversity_weight * redundancy[i];
            if (score != score) {
                score = -std::numeric_limits<float>::infinity();
            }
            if (best_index == count || score > best) {
                best = score;
                best_index = i;
            }
        }
        chosen[best_index] = true;
        out.first.push_back(static_cast<std::int32_t>(best_index));
        out.second.push_back(best);
        for (std::size_t i = 0; i < count; ++i) {
            if (!chosen[i]) {
                redundancy[i] = std::max(redundancy[i], similarity(candidates[i].data(), candidates[best_index].data(), d));
            }
        }
    }
    return out;
}

namespace impl {

void assign_nearest_centroids(const float* rows, std::int64_t first, std::int64_t end, const float* centroids,
                              std::uint32_t k, std::uint32_t d, distance_fn kernel, std::int32_t* out) noexcept {
    for (std::int64_t r = first; r < end; ++r) {
        const float* row = rows + static_cast<std::size_t>(r) * d;
        float best = std::numeric_limits<float>::max();
        std::int32_t label = 0;
        for (std::uint32_t j = 0; j < k; ++j) {
            const float dist = kernel(row, centroids + static_cast<std::size_t>(j) * d, static_cast<int>(d));
            if (best > dist) {
                best = dist;
                label = static_cast<std::int32_t>(j);
            }
        }
        out[r] = label;
    }
}

}  // namespace impl
}  // namespace vdb
