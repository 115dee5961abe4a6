// Distance spaces and comparison kernels of the vector index library. Four kernel families
// (squared L2, inner product, cosine distance, cosine similarity), each with five shapes picked
// from the dimension count once per call site, so that inner loops carry no test on it.
#pragma once

#include "nd/array.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

namespace vdb {

// Stored and compared as 32-bit integers; no other code is valid.
enum distance_type : std::int32_t { l2_norm = 1, inner_product_distance = 2, cosine_similarity_distance = 3 };

// A pure kernel over two vectors of `dimensions` floats each (no alignment needed).
using distance_fn = float (*)(const float* a, const float* b, int dimensions);

template <class T>
class space {
public:
    virtual ~space() = default;
    virtual std::size_t data_size() const = 0;
    virtual distance_fn distance_function() const = 0;
    virtual int dimensions() const = 0;
    virtual std::string name() const = 0;
};

template <class T>
class data_source {
public:
    virtual ~data_source() = default;
    // Bytes of all vectors of the source.
    virtual std::size_t data_size() const = 0;
    // The first float of vector i.
    virtual const T* vector_at(std::size_t i) const = 0;
};

// Create the space for `code` with the kernel for `dimensions`; unknown codes raise
// vdb::exception "Unknown distance type".
std::unique_ptr<space<float>> make_space(int code, int dimensions);

namespace impl {

// The per-element terms of the squared L2 and product kernels.
struct l2_term {
    static float apply(float a, float b) noexcept {
        const float t = a - b;
        return t * t;
    }
};
struct product_term {
    static float apply(float a, float b) noexcept { return a * b; }
};

enum class kernel_shape { block16, block4, block4_tail, scalar, block16_tail };

// The shape for d dimensions: multiples of 16 (and 0), multiples of 4, 5..15, 1..4, the rest.
kernel_shape select_kernel(int dimensions) noexcept;

// Each family's kernel for a dimension count.
distance_fn l2_sqr(int dimensions) noexcept;
distance_fn inner_product(int dimensions) noexcept;
distance_fn cosine_distance(int dimensions) noexcept;
distance_fn cosine_similarity(int dimensions) noexcept;
// The kernel of a family (distance code 1, 2 or 3) for a dimension count; null for other codes.
distance_fn kernel_for(int code, int dimensions) noexcept;

// The dimension count of a 2-D array of vectors: 1 without rows, else the volume of row 0.
int vector_dimension(const nd::array& vectors);

// The vectors of one 2-D array as float32 rows made contiguous once at construction: a packed
// float32 array is read in place, any other array (lazy, strided, another float dtype) is
// evaluated and converted once. vector_at is then a pointer computation.
class nd_array_data_source final : public data_source<float> {
public:
    explicit nd_array_data_source(nd::array vectors);
    std::size_t data_size() const override;
    const float* vector_at(std::size_t i) const override { return rows_ + i * dimensions_; }

    // Number of vectors, and floats per vector (vector_dimension of the array).
    std::size_t rows() const noexcept { return row_count_; }
    std::size_t dimensions() const noexcept { return dimensions_; }
    // 1 / (|row| + 1e-30) for every row, computed on the first call (thread-safe).
    const float* inverse_norms() const;

private:
    nd::array vectors_;
    std::vector<float> owned_;
    const float* rows_ = nullptr;
    std::size_t row_count_ = 0;
    std::size_t dimensions_ = 0;
    mutable std::once_flag norms_once_;
    mutable std::vector<float> inverse_norms_;
};

std::unique_ptr<data_source<float>> make_nd_array_data_source(nd::array vectors);

}  // namespace impl
}  // namespace vdb
