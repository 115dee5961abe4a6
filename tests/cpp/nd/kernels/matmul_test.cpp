#include "nd/kernels/matmul.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

namespace {

namespace k = nd::kernels;
using k::arithmetic;
using k::bfloat16;
using k::float16;

// The product as the rules state it: i, then j, then k ascending, one rounding per step.
template <class T>
std::vector<T> naive(const std::vector<T>& a, const std::vector<T>& b, std::size_t rows,
                     std::size_t inner, std::size_t cols) {
    using A = arithmetic<T>;
    std::vector<T> c(rows * cols, A::narrow(0));
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            if constexpr (std::is_integral_v<T>) {
                std::uint64_t acc = 0;
                for (std::size_t q = 0; q < inner; ++q) {
                    acc += std::uint64_t(a[i * inner + q]) * std::uint64_t(b[q * cols + j]);
                }
                c[i * cols + j] = T(acc);
            } else if constexpr (std::is_floating_point_v<T>) {
                long double acc = 0;
                for (std::size_t q = 0; q < inner; ++q) {
                    acc += (long double)a[i * inner + q] * b[q * cols + j];
                }
                c[i * cols + j] = T(acc);
            } else {
                T acc = A::narrow(0);
                for (std::size_t q = 0; q < inner; ++q) {
                    const T p = A::narrow(A::widen(a[i * inner + q]) * A::widen(b[q * cols + j]));
                    acc = A::narrow(A::widen(acc) + A::widen(p));
                }
                c[i * cols + j] = acc;
            }
        }
    }
    return c;
}

template <class T>
std::vector<T> random_matrix(std::size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> small(-8, 8);
    std::vector<T> out(n);
    for (auto& v : out) {
        if constexpr (std::is_integral_v<T>) {
            v = T(rng());
        } else {
            v = arithmetic<T>::narrow(typename arithmetic<T>::compute(small(rng)) / 4);
        }
    }
    return out;
}

template <class T>
struct matmul_test : ::testing::Test {};
using element_types = ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t,
                                       std::int8_t, std::int16_t, std::int32_t, std::int64_t, float,
                                       double, float16, bfloat16>;
TYPED_TEST_SUITE(matmul_test, element_types);

TYPED_TEST(matmul_test, agrees_with_naive_product) {
    using T = TypeParam;
    struct dims {
        std::size_t rows, inner, cols;
    };
    const dims shapes[] = {{1, 1, 1}, {1, 3, 1}, {2, 3, 4}, {5, 1, 7}, {7, 33, 3},
                           {16, 16, 16}, {3, 0, 2}, {0, 4, 3}, {3, 4, 0}};
    std::mt19937 rng(11);
    for (const auto& d : shapes) {
        SCOPED_TRACE(testing::Message() << d.rows << "x" << d.inner << "x" << d.cols);
        const auto a = random_matrix<T>(d.rows * d.inner, rng);
        const auto b = random_matrix<T>(d.inner * d.cols, rng);
        std::vector<T> c(d.rows * d.cols, arithmetic<T>::narrow(7));
        k::matmul(a.data(), b.data(), c.data(), d.rows, d.inner, d.cols);
        const auto expected = naive(a, b, d.rows, d.inner, d.cols);
        for (std::size_t i = 0; i < c.size(); ++i) {
            if constexpr (std::is_floating_point_v<T>) {
                EXPECT_NEAR(c[i], expected[i], 1e-4) << i;
            } else {
                EXPECT_TRUE(c[i] == expected[i]) << i;
            }
        }
    }
}

TEST(matmul_kernels, wrapping_and_rounding_values) {
    const std::int8_t a8[] = {100}, b8[] = {2};
    std::int8_t c8 = 0;
    k::matmul(a8, b8, &c8, 1, 1, 1);
    EXPECT_EQ(c8, -56);
    const std::uint8_t au[] = {200, 100}, bu[] = {1, 1};
    std::uint8_t cu = 0;
    k::matmul(au, bu, &cu, 1, 2, 1);
    EXPECT_EQ(cu, 44);

    const std::vector<float16> ones(4096, float16::from_bits(0x3c00));
    float16 h{};
    k::matmul(ones.data(), ones.data(), &h, 1, 4096, 1);
    EXPECT_EQ(h.to_float(), 2048.0f);
    const std::vector<bfloat16> brain_ones(4096, bfloat16::from_bits(0x3f80));
    bfloat16 bf{};
    k::matmul(brain_ones.data(), brain_ones.data(), &bf, 1, 4096, 1);
    EXPECT_EQ(bf.to_float(), 256.0f);
}

TEST(matmul_kernels, bool_product_is_or_of_ands) {
    struct bool_case {
        std::vector<std::uint8_t> a, b;
        std::uint8_t expected;
    };
    const bool_case cases[] = {
        {{1, 0}, {0, 1}, 0},
        {{1, 1}, {0, 1}, 1},
        {{2, 0}, {9, 0}, 1},  // any non-zero byte is true; the result byte is 1
        {{}, {}, 0},
    };
    for (const auto& c : cases) {
        std::uint8_t out = 5;
        k::matmul_bool(c.a.data(), c.b.data(), &out, 1, c.a.size(), 1);
        EXPECT_EQ(out, c.expected);
    }
    // A 2x2 by 2x2 product, checked entry by entry.
    const std::uint8_t a[] = {1, 0, 1, 1}, b[] = {0, 1, 1, 0};
    std::uint8_t c[4];
    k::matmul_bool(a, b, c, 2, 2, 2);
    EXPECT_EQ(std::vector<std::uint8_t>(c, c + 4), (std::vector<std::uint8_t>{0, 1, 1, 1}));
}

}  // namespace
