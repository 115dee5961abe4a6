#include "index/vdb/distance.hpp"

#include "index/hnsw/metric.hpp"
#include "index/vdb/exception.hpp"
#include "nd/exception.hpp"
#include "nd/kernels/similarity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vdb {
namespace impl {
namespace {

// Four lanes over the first `main` elements, reduced as ((l0 + l1) + l2) + l3.
template <class Term>
inline float lanes4(const float* a, const float* b, int main) noexcept {
    float lane[4] = {0, 0, 0, 0};
    for (int i = 0; i < main; i += 4) {
        for (int j = 0; j < 4; ++j) {
            lane[j] += Term::apply(a[i + j], b[i + j]);
        }
    }
    return ((lane[0] + lane[1]) + lane[2]) + lane[3];
}

template <class Term>
inline float tail(const float* a, const float* b, int from, int to) noexcept {
    float sum = 0;
    for (int i = from; i < to; ++i) {
        sum += Term::apply(a[i], b[i]);
    }
    return sum;
}

template <class Term>
float block_all(const float* a, const float* b, int d) noexcept {
    return d <= 0 ? 0.0F : lanes4<Term>(a, b, d & ~3);
}

template <class Term, int Step>
float block_tail(const float* a, const float* b, int d) noexcept {
    if (d <= 0) {
        return 0.0F;
    }
    const int main = d / Step * Step;
    return lanes4<Term>(a, b, main) + tail<Term>(a, b, main, d);
}

template <class Term>
float scalar_all(const float* a, const float* b, int d) noexcept {
    return d <= 0 ? 0.0F : tail<Term>(a, b, 0, d);
}

template <nd::kernels::cosine_kernel K>
float one_minus(const float* a, const float* b, int d) noexcept {
    return 1.0F - K(a, b, d);
}

struct family {
    distance_fn shapes[5];
    distance_fn pick(int d) const noexcept { return shapes[static_cast<int>(select_kernel(d))]; }
};

// Order of each table: block16, block4, block4_tail, scalar, block16_tail.
template <class Term>
constexpr family arithmetic_family{{block_all<Term>, block_all<Term>, block_tail<Term, 4>, scalar_all<Term>,
                                    block_tail<Term, 16>}};

constexpr family similarity_family{{nd::kernels::cosine_step16, nd::kernels::cosine_step4,
                                    nd::kernels::cosine_step4_rest, nd::kernels::cosine_plain,
                                    nd::kernels::cosine_step16_rest}};

constexpr family cosine_distance_family{
    {one_minus<nd::kernels::cosine_step16>, one_minus<nd::kernels::cosine_step4>,
     one_minus<nd::kernels::cosine_step4_rest>, one_minus<nd::kernels::cosine_plain>,
     one_minus<nd::kernels::cosine_step16_rest>}};

}  // namespace

kernel_shape select_kernel(int d) noexcept {
    if ((d & 15) == 0) {
        return kernel_shape::block16;
    }
    if ((d & 3) == 0) {
        return kernel_shape::block4;
    }
    if (d <= 16 && d >= 5) {
        return kernel_shape::block4_tail;
    }
    if (d <= 16) {
        return kernel_shape::scalar;
    }
    return kernel_shape::block16_tail;
}

distance_fn l2_sqr(int d) noexcept { return arithmetic_family<l2_term>.pick(d); }
distance_fn inner_product(int d) noexcept { return arithmetic_family<product_term>.pick(d); }
distance_fn cosine_distance(int d) noexcept { return cosine_distance_family.pick(d); }
distance_fn cosine_similarity(int d) noexcept { return similarity_family.pick(d); }

distance_fn kernel_for(int code, int d) noexcept {
    switch (code) {
        case l2_norm: return l2_sqr(d);
        case inner_product_distance: return inner_product(d);
        case cosine_similarity_distance: return cosine_distance(d);
        default: return nullptr;
    }
}

int vector_dimension(const nd::array& vectors) {
    if (vectors.size() == 0) {
        return 1;
    }
    const nd::array row = vectors[0];
    if (row.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    std::int32_t volume = 1;
    const qen::shape shape = row.shape();
    for (std::size_t k = 0; k < shape.size(); ++k) {
        // 32-bit arithmetic, as the stored dimension is a 32-bit count.
        volume = static_cast<std::int32_t>(static_cast<std::uint32_t>(volume) * static_cast<std::uint32_t>(shape[k]));
    }
    return volume;
}

nd_array_data_source::nd_array_data_source(nd::array vectors) : vectors_(std::move(vectors)) {
    if (vectors_.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    row_count_ = static_cast<std::size_t>(std::max<std::int64_t>(vectors_.size(), 0));
    dimensions_ = row_count_ == 0 ? 0 : static_cast<std::size_t>(std::max(vector_dimension(vectors_), 0));
    const std::size_t count = row_count_ * dimensions_;
    if (count == 0) {
        return;
    }
    vectors_ = nd::eval(std::move(vectors_));
    const bool whole = vectors_.volume() >= 0 && static_cast<std::size_t>(vectors_.volume()) == count;
    if (whole && vectors_.dtype() == nd::dtype::float32 && vectors_.data().size() >= count * sizeof(float) &&
        reinterpret_cast<std::uintptr_t>(vectors_.data().data()) % alignof(float) == 0) {
        rows_ = reinterpret_cast<const float*>(vectors_.data().data());
        return;
    }
    owned_.assign(count, 0.0F);
    if (whole) {
        for (std::size_t k = 0; k < count; ++k) {
            owned_[k] = vectors_.value<float>(static_cast<std::int64_t>(k));
        }
    } else {
        // Rows of unequal length: each row gives its first `dimensions_` values, zero-padded.
        for (std::size_t r = 0; r < row_count_; ++r) {
            const nd::array row = nd::eval(vectors_[static_cast<std::int64_t>(r)]);
            const auto n = std::min<std::size_t>(dimensions_, static_cast<std::size_t>(std::max<std::int64_t>(row.volume(), 0)));
            for (std::size_t k = 0; k < n; ++k) {
                owned_[r * dimensions_ + k] = row.value<float>(static_cast<std::int64_t>(k));
            }
        }
    }
    rows_ = owned_.data();
    vectors_ = nd::array();
}

std::size_t nd_array_data_source::data_size() const { return row_count_ * dimensions_ * sizeof(float); }

const float* nd_array_data_source::inverse_norms() const {
    std::call_once(norms_once_, [this] {
        inverse_norms_.resize(row_count_);
        for (std::size_t r = 0; r < row_count_; ++r) {
            inverse_norms_[r] = inverse_norm(vector_at(r), dimensions_);
        }
    });
    return inverse_norms_.data();
}

std::unique_ptr<data_source<float>> make_nd_array_data_source(nd::array vectors) {
    return std::make_unique<nd_array_data_source>(std::move(vectors));
}

}  // namespace impl

namespace {

class kernel_space final : public space<float> {
public:
    kernel_space(distance_fn kernel, int d, const char* name)
        : kernel_(kernel), data_size_(static_cast<std::uint32_t>(4 * d)), dimensions_(d), name_(name) {}
    std::size_t data_size() const override { return data_size_; }
    distance_fn distance_function() const override { return kernel_; }
    int dimensions() const override { return dimensions_; }
    std::string name() const override { return name_; }

private:
    distance_fn kernel_;
    std::uint32_t data_size_;
    std::int32_t dimensions_;
    const char* name_;
};

}  // namespace

std::unique_ptr<space<float>> make_space(int code, int d) {
    static constexpr const char* names[] = {"L2Norm", "InnerProduct", "CosineSimilarity"};
    const distance_fn kernel = impl::kernel_for(code, d);
    if (kernel == nullptr) {
        throw exception("Unknown distance type");
    }
    return std::make_unique<kernel_space>(kernel, d, names[code - 1]);
}

}  // namespace vdb
