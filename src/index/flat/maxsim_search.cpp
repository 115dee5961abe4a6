#include "index/flat/maxsim_search.hpp"

#include "nd/kernels/similarity.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velari::impl {
namespace {

using scored = std::vector<std::pair<std::int64_t, float>>;
constexpr std::size_t width = memory_matrix_index::dimensions;

bool ranks_before(const std::pair<std::int64_t, float>& x, const std::pair<std::int64_t, float>& y) {
    const float gx = std::isnan(x.second) ? -std::numeric_limits<float>::infinity() : x.second;
    const float gy = std::isnan(y.second) ? -std::numeric_limits<float>::infinity() : y.second;
    if (gx != gy) return gx > gy;
    return x.first < y.first;
}

// Keep the best `keep` entries, best first; `keep` is clamped to the list.
void keep_best(scored& list, std::int64_t keep) {
    const auto count = static_cast<std::int64_t>(list.size());
    const std::int64_t n = std::clamp<std::int64_t>(keep, 0, count);
    std::partial_sort(list.begin(), list.begin() + n, list.end(), ranks_before);
    list.resize(static_cast<std::size_t>(n));
}

// k x factor in 64 bits, saturating instead of wrapping.
std::int64_t scaled(std::int64_t k, std::int64_t factor) {
    if (k < 0) return std::numeric_limits<std::int64_t>::max();
    return k > std::numeric_limits<std::int64_t>::max() / factor ? std::numeric_limits<std::int64_t>::max()
                                                                 : k * factor;
}

}  // namespace

std::vector<float> pool_matrix(const std::vector<float>& matrix) {
    const std::size_t rows = matrix.size() / width;
    if (rows < 32) {
        return matrix;
    }
    std::vector<float> out(32 * width);
    nd::kernels::pool_rows32(matrix.data(), rows, width, out.data());
    return out;
}

void memory_matrix_index::add(const std::vector<std::vector<float>>& matrices) {
    for (const auto& m : matrices) {
        full_.push_back(m);
        pooled_.push_back(pool_matrix(m));
        quantized_.push_back(nd::kernels::binary_quantize_bits(m.data(), m.size() / 8 * 8));
    }
}

std::vector<std::pair<std::int64_t, float>> memory_matrix_index::search(
    const std::vector<float>& query, std::int64_t k, const std::function<bool(std::int64_t)>& allowed) const {
    const std::size_t query_rows = query.size() / width;
    const std::vector<float> pooled_query = pool_matrix(query);
    const std::vector<std::uint8_t> quantized_query = nd::kernels::binary_quantize_bits(query.data(), query.size() / 8 * 8);

    scored candidates;
    for (std::int64_t r = 0; r < row_count(); ++r) {
        if (allowed && !allowed(r)) continue;
        const auto& p = pooled_[static_cast<std::size_t>(r)];
        candidates.emplace_back(r, nd::kernels::maxsim_float_128(pooled_query.data(), pooled_query.size() / width,
                                                                 p.data(), p.size() / width));
    }
    keep_best(candidates, scaled(k, 100));
    for (auto& [r, score] : candidates) {
        const auto& q = quantized_[static_cast<std::size_t>(r)];
        score = nd::kernels::maxsim_binary_128(quantized_query.data(), quantized_query.size() / 16, q.data(),
                                               q.size() / 16);
    }
    keep_best(candidates, scaled(k, 10));
    for (auto& [r, score] : candidates) {
        const auto& m = full_[static_cast<std::size_t>(r)];
        score = nd::kernels::maxsim(query.data(), query_rows, m.data(), m.size() / width,
                                    static_cast<std::int32_t>(width));
    }
    keep_best(candidates, k < 0 ? std::numeric_limits<std::int64_t>::max() : k);
    return candidates;
}

}  // namespace velari::impl
