#include "nd/kernels/matmul.hpp"

#include "nd/kernels/dispatch.hpp"
#include "nd/kernels/wrapping.hpp"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <type_traits>

namespace nd::kernels {
namespace {

// OpenBLAS starts a thread pool the size of the machine; the engine's own workers already
// call in parallel, so each call runs on its caller's thread alone.
void limit_blas_threads() {
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
}

// Integer loop in i-k-j order: wrapping sums are order-free, and the innermost loop runs over
// contiguous rows of b and c, which vectorises.
template <class T>
void integer_matmul(const T* a, const T* b, T* c, std::size_t rows, std::size_t inner,
                    std::size_t cols) {
    std::fill_n(c, rows * cols, T(0));
    for (std::size_t i = 0; i < rows; ++i) {
        T* crow = c + i * cols;
        for (std::size_t k = 0; k < inner; ++k) {
            const T aik = a[i * inner + k];
            const T* brow = b + k * cols;
            for (std::size_t j = 0; j < cols; ++j) {
                crow[j] = wrapping_add(crow[j], wrapping_mul(aik, brow[j]));
            }
        }
    }
}

// 16-bit float loop: the accumulator of each (i, j) still sees k in ascending order, and every
// product and sum is rounded to 16 bits, which is what makes 4096 float16 ones sum to 2048.
template <class T>
void half_matmul(const T* a, const T* b, T* c, std::size_t rows, std::size_t inner,
                 std::size_t cols) {
    using A = arithmetic<T>;
    std::fill_n(c, rows * cols, A::narrow(0.0f));
    for (std::size_t i = 0; i < rows; ++i) {
        T* crow = c + i * cols;
        for (std::size_t k = 0; k < inner; ++k) {
            const float aik = A::widen(a[i * inner + k]);
            const T* brow = b + k * cols;
            for (std::size_t j = 0; j < cols; ++j) {
                const T product = A::narrow(aik * A::widen(brow[j]));
                crow[j] = A::narrow(A::widen(crow[j]) + A::widen(product));
            }
        }
    }
}

template <class T>
void naive_floating_matmul(const T* a, const T* b, T* c, std::size_t rows, std::size_t inner,
                           std::size_t cols) {
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            T acc = 0;
            for (std::size_t k = 0; k < inner; ++k) {
                acc += a[i * inner + k] * b[k * cols + j];
            }
            c[i * cols + j] = acc;
        }
    }
}

template <class T>
T inner_product(const T* a, const T* b, std::size_t n) noexcept {
    constexpr std::size_t lanes = 16;
    T acc[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            const T p = a[i + j] * b[i + j];
            acc[j] += p;
        }
    }
    T total = 0;
    for (std::size_t j = 0; j < lanes; ++j) {
        total += acc[j];
    }
    for (; i < n; ++i) {
        const T p = a[i] * b[i];
        total += p;
    }
    return total;
}

template <class T>
void blas_matmul(const T* a, const T* b, T* c, std::size_t rows, std::size_t inner,
                 std::size_t cols) {
    if (rows == 0 || cols == 0) {
        return;
    }
    if (inner == 0) {
        std::fill_n(c, rows * cols, T(0));
        return;
    }
    // The BLAS takes 32-bit sizes: rows are split into slices; an inner or column count beyond
    // that range takes the plain loop.
    if (inner > std::size_t(INT_MAX) || cols > std::size_t(INT_MAX)) {
        naive_floating_matmul(a, b, c, rows, inner, cols);
        return;
    }
    if (rows == 1 && cols == 1) {
        // Two vectors: a lane-wise inner product, without the BLAS call's setup.
        c[0] = inner_product(a, b, inner);
        return;
    }
    limit_blas_threads();
    const int k = int(inner);
    const int n = int(cols);
    for (std::size_t start = 0; start < rows; start += std::size_t(INT_MAX)) {
        const int m = int(std::min(rows - start, std::size_t(INT_MAX)));
        const T* a_slice = a + start * inner;
        T* c_slice = c + start * cols;
        if constexpr (std::is_same_v<T, float>) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0f, a_slice, k, b,
                        n, 0.0f, c_slice, n);
        } else {
            cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0, a_slice, k, b,
                        n, 0.0, c_slice, n);
        }
    }
}

}  // namespace

template <class T>
VELARI_VECTOR_CLONES
void matmul(const T* a, const T* b, T* c, std::size_t rows, std::size_t inner, std::size_t cols) {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        blas_matmul(a, b, c, rows, inner, cols);
    } else if constexpr (std::is_integral_v<T>) {
        integer_matmul(a, b, c, rows, inner, cols);
    } else {
        half_matmul(a, b, c, rows, inner, cols);
    }
}

VELARI_VECTOR_CLONES
void matmul_bool(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* c, std::size_t rows,
                 std::size_t inner, std::size_t cols) {
    std::fill_n(c, rows * cols, std::uint8_t(0));
    for (std::size_t i = 0; i < rows; ++i) {
        std::uint8_t* crow = c + i * cols;
        for (std::size_t k = 0; k < inner; ++k) {
            if (a[i * inner + k] == 0) {
                continue;
            }
            const std::uint8_t* brow = b + k * cols;
            for (std::size_t j = 0; j < cols; ++j) {
                crow[j] |= std::uint8_t(brow[j] != 0);
            }
        }
    }
}

#define VELARI_ND_MATMUL_INSTANTIATE(T) \
    template void matmul<T>(const T*, const T*, T*, std::size_t, std::size_t, std::size_t);
VELARI_ND_MATMUL_INSTANTIATE(std::uint8_t)
VELARI_ND_MATMUL_INSTANTIATE(std::uint16_t)
VELARI_ND_MATMUL_INSTANTIATE(std::uint32_t)
VELARI_ND_MATMUL_INSTANTIATE(std::uint64_t)
VELARI_ND_MATMUL_INSTANTIATE(std::int8_t)
VELARI_ND_MATMUL_INSTANTIATE(std::int16_t)
VELARI_ND_MATMUL_INSTANTIATE(std::int32_t)
VELARI_ND_MATMUL_INSTANTIATE(std::int64_t)
VELARI_ND_MATMUL_INSTANTIATE(float)
VELARI_ND_MATMUL_INSTANTIATE(double)
VELARI_ND_MATMUL_INSTANTIATE(float16)
VELARI_ND_MATMUL_INSTANTIATE(bfloat16)
#undef VELARI_ND_MATMUL_INSTANTIATE

}  // namespace nd::kernels
