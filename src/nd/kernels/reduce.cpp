#include "nd/kernels/reduce.hpp"

#include "nd/kernels/dispatch.hpp"
#include "nd/kernels/wrapping.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace nd::kernels {
namespace {

// Independent accumulators per step, so that order-free loops vectorise.
constexpr std::size_t lanes = 16;

template <class T>
using compute_t = typename arithmetic<T>::compute;

template <class T>
bool is_true(T x) noexcept {
    if constexpr (std::is_same_v<T, float16> || std::is_same_v<T, bfloat16>) {
        return (x.bits & 0x7fffu) != 0;
    } else {
        return x != T(0);
    }
}

// The best value of x[begin, end) by `better`, starting from `start`; NaN is never taken.
template <class T, class Better>
[[gnu::always_inline]] inline compute_t<T> best_value(const T* x, std::size_t begin, std::size_t end, compute_t<T> start,
                        Better better) noexcept {
    using A = arithmetic<T>;
    using C = compute_t<T>;
    C best[lanes];
    std::fill_n(best, lanes, start);
    std::size_t i = begin;
    for (; i + lanes <= end; i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            const C v = A::widen(x[i + j]);
            best[j] = better(v, best[j]) ? v : best[j];
        }
    }
    C m = start;
    for (std::size_t j = 0; j < lanes; ++j) {
        m = better(best[j], m) ? best[j] : m;
    }
    for (; i < end; ++i) {
        const C v = A::widen(x[i]);
        m = better(v, m) ? v : m;
    }
    return m;
}

// The first element for which no other one is `better`. Integers are their value. Floating
// elements keep their own bits (of 0.0 and -0.0 the earlier one wins): one pass notes the best
// value of each block of elements, and only the first block holding the overall best is read
// again to find where it is.
template <class T, class Better>
[[gnu::always_inline]] inline T extreme(std::span<const T> x, Better better) noexcept {
    using A = arithmetic<T>;
    using C = compute_t<T>;
    if (x.empty()) {
        return T{};
    }
    const C first = A::widen(x[0]);
    if constexpr (std::is_integral_v<T>) {
        return best_value(x.data(), 1, x.size(), first, better);
    } else {
        if (first != first) {
            return x[0];
        }
        constexpr std::size_t block = 1024;
        C m = first;
        std::size_t best_block = x.size();  // none better than the first element
        for (std::size_t begin = 1; begin < x.size(); begin += block) {
            const std::size_t end = std::min(x.size(), begin + block);
            const C v = best_value(x.data(), begin, end, first, better);
            if (better(v, m)) {
                m = v;
                best_block = begin;
            }
        }
        if (best_block == x.size()) {
            return x[0];
        }
        for (std::size_t i = best_block;; ++i) {
            if (A::widen(x[i]) == m) {
                return x[i];
            }
        }
    }
}

}  // namespace

template <class T>
VELARI_VECTOR_CLONES
T amax(std::span<const T> x) noexcept {
    return extreme(x, [](auto v, auto best) { return best < v; });
}

template <class T>
VELARI_VECTOR_CLONES
T amin(std::span<const T> x) noexcept {
    return extreme(x, [](auto v, auto best) { return v < best; });
}

// Fold x with `op` from `identity`. Integer folds are order-free (wrapping arithmetic is
// associative), so they run in lanes; floating folds keep storage order, because the rounding
// of every step is part of the result (products, and the 16-bit floats' sums).
template <class T, class IntegerOp, class FloatOp>
T fold(std::span<const T> x, typename arithmetic<T>::compute identity, IntegerOp integer_op,
       FloatOp float_op) noexcept {
    if constexpr (std::is_integral_v<T>) {
        T acc[lanes];
        std::fill_n(acc, lanes, T(identity));
        const std::size_t n = x.size();
        std::size_t i = 0;
        for (; i + lanes <= n; i += lanes) {
            for (std::size_t j = 0; j < lanes; ++j) {
                acc[j] = integer_op(acc[j], x[i + j]);
            }
        }
        T total = T(identity);
        for (; i < n; ++i) {
            total = integer_op(total, x[i]);
        }
        for (std::size_t j = 0; j < lanes; ++j) {
            total = integer_op(total, acc[j]);
        }
        return total;
    } else {
        using A = arithmetic<T>;
        T acc = A::narrow(identity);
        for (const T v : x) {
            acc = A::narrow(float_op(A::widen(acc), A::widen(v)));
        }
        return acc;
    }
}

namespace {

// The sum of term(x[i]) for x[0, n), n at most one leaf: 32 running sums over interleaved
// elements (enough independent additions to keep the adders busy), folded as a tree. Inlined into
// each processor's copy of its caller.
template <class T, class Term>
[[gnu::always_inline]] inline T leaf_sum(const T* x, std::size_t n, Term term) noexcept {
    constexpr std::size_t sums = 32;
    T acc[sums] = {};
    std::size_t i = 0;
    for (; i + sums <= n; i += sums) {
        for (std::size_t j = 0; j < sums; ++j) {
            acc[j] += term(x[i + j]);
        }
    }
    T tail = 0;
    for (; i < n; ++i) {
        tail += term(x[i]);
    }
    for (std::size_t width = sums / 2; width > 0; width /= 2) {
        for (std::size_t j = 0; j < width; ++j) {
            acc[j] += acc[j + width];
        }
    }
    return acc[0] + tail;
}

// The sum of term(x[i]) over float or double elements, in a fixed order that vectorises: leaves
// of 4096 elements summed by leaf_sum, and the leaves' sums added pairwise (two neighbours of one
// size, then two of twice that size, and so on). The result differs from a running sum only by
// rounding, whose error grows with the logarithm of the length rather than the length; the order
// depends on the length alone, so it is the same on every processor.
template <class T, class Term>
[[gnu::always_inline]] inline T pairwise_sum(const T* x, std::size_t n, Term term) noexcept {
    constexpr std::size_t leaf = 4096;
    T pending[64];  // one partial sum per level still waiting for its neighbour
    std::size_t depth = 0;
    std::size_t leaves = 0;
    for (std::size_t first = 0; first < n; first += leaf) {
        T s = leaf_sum(x + first, std::min(leaf, n - first), term);
        for (std::size_t k = leaves++; (k & 1) != 0; k >>= 1) {
            s = pending[--depth] + s;
        }
        pending[depth++] = s;
    }
    T total = 0;
    while (depth > 0) {
        total = pending[--depth] + total;
    }
    return total;
}

}  // namespace

// float and double sums add pairwise; the 16-bit floats keep the running sum, whose accumulator
// is rounded to 16 bits at every step (and stalls where that rounding says).
template <class T>
VELARI_VECTOR_CLONES
T sum(std::span<const T> x) noexcept {
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        return pairwise_sum(x.data(), x.size(), [](T v) { return v; });
    } else {
        return fold(x, 0, [](auto a, auto b) { return wrapping_add(a, b); }, [](auto a, auto b) { return a + b; });
    }
}

template <class T>
VELARI_VECTOR_CLONES
T prod(std::span<const T> x) noexcept {
    return fold(x, 1, [](auto a, auto b) { return wrapping_mul(a, b); }, [](auto a, auto b) { return a * b; });
}

VELARI_VECTOR_CLONES
float l1_norm(std::span<const float> x) noexcept {
    return pairwise_sum(x.data(), x.size(), [](float v) { return std::fabs(v); });
}

// Each square is rounded to float before it is added: no copy of this loop fuses the two.
VELARI_VECTOR_CLONES
float l2_norm(std::span<const float> x) noexcept {
    return std::sqrt(pairwise_sum(x.data(), x.size(), [](float v) { return v * v; }));
}

VELARI_VECTOR_CLONES
float linf_norm(std::span<const float> x) noexcept {
    float best[lanes] = {};
    const std::size_t n = x.size();
    std::size_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            const float v = std::fabs(x[i + j]);
            best[j] = v > best[j] ? v : best[j];
        }
    }
    float m = 0;
    for (; i < n; ++i) {
        const float v = std::fabs(x[i]);
        m = v > m ? v : m;
    }
    for (std::size_t j = 0; j < lanes; ++j) {
        m = best[j] > m ? best[j] : m;
    }
    return m;
}

namespace {
// Scan in blocks: the block loop vectorises, the early exit is taken between blocks.
constexpr std::size_t block = 256;
}  // namespace

template <class T>
VELARI_VECTOR_CLONES
bool all_nonzero(std::span<const T> x) noexcept {
    for (std::size_t start = 0; start < x.size(); start += block) {
        const std::size_t end = std::min(x.size(), start + block);
        bool all = true;
        for (std::size_t i = start; i < end; ++i) {
            all &= is_true(x[i]);
        }
        if (!all) {
            return false;
        }
    }
    return true;
}

template <class T>
VELARI_VECTOR_CLONES
bool any_nonzero(std::span<const T> x) noexcept {
    for (std::size_t start = 0; start < x.size(); start += block) {
        const std::size_t end = std::min(x.size(), start + block);
        bool any = false;
        for (std::size_t i = start; i < end; ++i) {
            any |= is_true(x[i]);
        }
        if (any) {
            return true;
        }
    }
    return false;
}

template <class T>
VELARI_VECTOR_CLONES
void nonzero_positions(std::span<const T> x, std::vector<std::int64_t>& out) {
    std::size_t count = 0;
    for (const T v : x) {
        count += is_true(v);
    }
    const std::size_t base = out.size();
    out.resize(base + count);
    std::int64_t* dst = out.data() + base;
    std::size_t k = 0;
    // Branch-free: write every position, advance only past the true ones; the last write may
    // land one past the true count, so it stops before the end.
    for (std::size_t i = 0; i < x.size() && k < count; ++i) {
        dst[k] = std::int64_t(i);
        k += is_true(x[i]);
    }
}

#define VELARI_ND_REDUCE_INSTANTIATE(T)                                            \
    template T amax<T>(std::span<const T>) noexcept;                               \
    template T amin<T>(std::span<const T>) noexcept;                               \
    template T sum<T>(std::span<const T>) noexcept;                                \
    template T prod<T>(std::span<const T>) noexcept;                               \
    template bool all_nonzero<T>(std::span<const T>) noexcept;                     \
    template bool any_nonzero<T>(std::span<const T>) noexcept;                     \
    template void nonzero_positions<T>(std::span<const T>, std::vector<std::int64_t>&);

VELARI_ND_REDUCE_INSTANTIATE(std::uint8_t)
VELARI_ND_REDUCE_INSTANTIATE(std::uint16_t)
VELARI_ND_REDUCE_INSTANTIATE(std::uint32_t)
VELARI_ND_REDUCE_INSTANTIATE(std::uint64_t)
VELARI_ND_REDUCE_INSTANTIATE(std::int8_t)
VELARI_ND_REDUCE_INSTANTIATE(std::int16_t)
VELARI_ND_REDUCE_INSTANTIATE(std::int32_t)
VELARI_ND_REDUCE_INSTANTIATE(std::int64_t)
VELARI_ND_REDUCE_INSTANTIATE(float)
VELARI_ND_REDUCE_INSTANTIATE(double)
VELARI_ND_REDUCE_INSTANTIATE(float16)
VELARI_ND_REDUCE_INSTANTIATE(bfloat16)
#undef VELARI_ND_REDUCE_INSTANTIATE

}  // namespace nd::kernels
