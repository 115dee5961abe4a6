// How an HNSW graph compares vectors. The graph reads its vectors as contiguous float32 rows
// (borrowed from an array data source, or copied once from any other source) and measures with
// wide kernels: squared L2, 1 - dot for inner product (so that nearer means more similar), and
// 1 - cosine similarity from row norms computed once.
#pragma once

#include "index/vdb/distance.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdb::impl {

// Squared L2 distance and dot product over d floats, in 16 lanes (vectorised where the processor
// allows; results equal the shared kernels' within float rounding).
float l2_wide(const float* a, const float* b, std::size_t d) noexcept;
float dot_wide(const float* a, const float* b, std::size_t d) noexcept;
// 1 / (|v| + 1e-30).
float inverse_norm(const float* v, std::size_t d) noexcept;

// A vector with what a distance to it needs besides the floats.
struct probe {
    const float* values;
    float inverse_norm;  // cosine only
};

// The vectors of a graph and the distance between them. Not copyable: it may own rows.
class vector_table {
public:
    // Rows of `source` compared in the metric of `space` (code 1, 2 or 3).
    vector_table(const data_source<float>& source, const space<float>& space);
    vector_table(const vector_table&) = delete;
    vector_table& operator=(const vector_table&) = delete;

    std::size_t rows() const noexcept { return rows_; }
    std::size_t dimensions() const noexcept { return dimensions_; }
    const float* row(std::uint32_t id) const noexcept { return base_ + static_cast<std::size_t>(id) * dimensions_; }
    void prefetch(std::uint32_t id) const noexcept { __builtin_prefetch(row(id)); }

    probe query(const float* values) const noexcept {
        return {values, cosine_ ? inverse_norm(values, dimensions_) : 1.0F};
    }
    probe element(std::uint32_t id) const noexcept { return {row(id), cosine_ ? norms_[id] : 1.0F}; }

    float inverse_norm_of(std::uint32_t id) const noexcept { return cosine_ ? norms_[id] : 1.0F; }
    float distance(const probe& q, std::uint32_t id) const noexcept { return measure(q, row(id), inverse_norm_of(id)); }
    // The distance from q to the vector v whose inverse norm is v_inverse_norm (cosine only).
    float measure(const probe& q, const float* v, float v_inverse_norm) const noexcept {
        if (code_ == l2_norm) {
            return l2_wide(q.values, v, dimensions_);
        }
        const float dot = dot_wide(q.values, v, dimensions_);
        if (code_ == inner_product_distance) {
            return 1.0F - dot;
        }
        return 1.0F - dot * q.inverse_norm * v_inverse_norm;
    }

private:
    int code_;
    bool cosine_;
    std::size_t dimensions_;
    std::size_t rows_ = 0;
    const float* base_ = nullptr;
    const float* norms_ = nullptr;
    std::vector<float> owned_rows_;
    std::vector<float> owned_norms_;
};

}  // namespace vdb::impl
