#include "index/hnsw/metric.hpp"

#include "index/vdb/exception.hpp"

#include <cmath>

// Copies for the widest vector units; every copy sums the same sixteen lanes in the same order
// (the file is compiled without contracting products into fused operations), so results do not
// depend on the copy taken. The thread checker cannot run the load-time resolver.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define VELARI_HNSW_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VELARI_HNSW_CLONES
#endif

namespace vdb::impl {
namespace {

// Sixteen independent lanes: the compiler maps them onto vector registers without reordering any
// lane's own sum.
template <class Term>
inline float sum_wide(const float* a, const float* b, std::size_t d) noexcept {
    float lane[16] = {};
    const std::size_t main = d & ~std::size_t{15};
    for (std::size_t i = 0; i < main; i += 16) {
        for (std::size_t j = 0; j < 16; ++j) {
            lane[j] += Term::apply(a[i + j], b[i + j]);
        }
    }
    float sum = 0;
    for (std::size_t i = main; i < d; ++i) {
        sum += Term::apply(a[i], b[i]);
    }
    for (std::size_t j = 0; j < 8; ++j) {
        lane[j] += lane[j + 8];
    }
    for (std::size_t j = 0; j < 4; ++j) {
        lane[j] += lane[j + 4];
    }
    return sum + ((lane[0] + lane[2]) + (lane[1] + lane[3]));
}

}  // namespace

VELARI_HNSW_CLONES
float l2_wide(const float* a, const float* b, std::size_t d) noexcept { return sum_wide<l2_term>(a, b, d); }

VELARI_HNSW_CLONES
float dot_wide(const float* a, const float* b, std::size_t d) noexcept { return sum_wide<product_term>(a, b, d); }

float inverse_norm(const float* v, std::size_t d) noexcept { return 1.0F / (std::sqrt(dot_wide(v, v, d)) + 1e-30F); }

vector_table::vector_table(const data_source<float>& source, const space<float>& space)
    : code_(0), cosine_(false), dimensions_(static_cast<std::size_t>(std::max(space.dimensions(), 0))) {
    const std::string name = space.name();
    code_ = name == "L2Norm" ? l2_norm : name == "InnerProduct" ? inner_product_distance : cosine_similarity_distance;
    cosine_ = code_ == cosine_similarity_distance;
    const std::size_t vector_bytes = space.data_size();
    rows_ = vector_bytes == 0 ? 0 : source.data_size() / vector_bytes;
    if (const auto* array_source = dynamic_cast<const nd_array_data_source*>(&source);
        array_source != nullptr && (array_source->dimensions() == dimensions_ || array_source->rows() == 0)) {
        rows_ = array_source->rows();
        base_ = rows_ == 0 ? nullptr : array_source->vector_at(0);
        if (cosine_ && rows_ > 0) {
            norms_ = array_source->inverse_norms();
        }
        return;
    }
    owned_rows_.resize(rows_ * dimensions_);
    for (std::size_t r = 0; r < rows_; ++r) {
        const float* v = source.vector_at(r);
        std::copy(v, v + dimensions_, owned_rows_.begin() + static_cast<std::ptrdiff_t>(r * dimensions_));
    }
    base_ = owned_rows_.data();
    if (cosine_) {
        owned_norms_.resize(rows_);
        for (std::size_t r = 0; r < rows_; ++r) {
            owned_norms_[r] = inverse_norm(row(static_cast<std::uint32_t>(r)), dimensions_);
        }
        norms_ = owned_norms_.data();
    }
}

}  // namespace vdb::impl
