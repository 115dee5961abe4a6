// Late-interaction (MAXSIM) search over multi-vector rows of 128-value embeddings held in
// memory, in three stages of rising precision: pooled samples keep the best k x 100 rows, sign
// codes the best k x 10 of those, and exact scores over the full matrices the best k.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace velari::impl {

class memory_matrix_index {
public:
    static constexpr int dimensions = 128;

    // Append rows, each a row-major matrix of 128-value vectors; positions continue from the end.
    void add(const std::vector<std::vector<float>>& matrices);
    std::int64_t row_count() const noexcept { return static_cast<std::int64_t>(full_.size()); }

    // The best k rows for the query matrix, best first (equal scores by ascending row). Counts are
    // 64-bit and clamped, so no limit wraps. With `allowed`, only rows it accepts are considered.
    std::vector<std::pair<std::int64_t, float>> search(const std::vector<float>& query, std::int64_t k,
                                                       const std::function<bool(std::int64_t)>& allowed = {}) const;

private:
    std::vector<std::vector<float>> full_;
    std::vector<std::vector<float>> pooled_;
    std::vector<std::vector<std::uint8_t>> quantized_;
};

// At most 32 vectors: the matrix itself below 32 rows, else the means of 32 runs of rows.
std::vector<float> pool_matrix(const std::vector<float>& matrix);

}  // namespace velari::impl
