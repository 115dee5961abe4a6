#include "nd/kernels/reduce.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

namespace {

namespace k = nd::kernels;
using k::arithmetic;
using k::bfloat16;
using k::float16;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

template <class T>
std::vector<T> random_elements(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::vector<T> out(n);
    for (auto& v : out) {
        if constexpr (std::is_integral_v<T>) {
            v = T(rng());
        } else {
            // Small integers with a few zeros of both signs and a NaN now and then.
            const auto r = rng() % 64;
            float f = float(int(r) - 32) / 4.0f;
            if (r == 3) {
                f = -0.0f;
            } else if (r == 5) {
                f = nan;
            }
            v = arithmetic<T>::narrow(typename arithmetic<T>::compute(f));
        }
    }
    return out;
}

template <class T>
auto bits_of(T v) {
    if constexpr (std::is_same_v<T, float16> || std::is_same_v<T, bfloat16>) {
        return v.bits;
    } else if constexpr (std::is_same_v<T, float>) {
        return std::bit_cast<std::uint32_t>(v);
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<std::uint64_t>(v);
    } else {
        return v;
    }
}

// Equal bits; any two NaNs match, since which operand's NaN an operation passes on is the
// processor's choice.
template <class T>
bool same(T a, T b) {
    if constexpr (!std::is_integral_v<T>) {
        const auto x = arithmetic<T>::widen(a);
        const auto y = arithmetic<T>::widen(b);
        if (x != x && y != y) return true;
    }
    return bits_of(a) == bits_of(b);
}

// The sequential rules, written as plainly as possible.
template <class T>
struct reference {
    using A = arithmetic<T>;
    static T amax(const std::vector<T>& x) {
        if (x.empty()) return T{};
        T best = x[0];
        for (T v : x) if (A::widen(best) < A::widen(v)) best = v;
        return best;
    }
    static T amin(const std::vector<T>& x) {
        if (x.empty()) return T{};
        T best = x[0];
        for (T v : x) if (A::widen(v) < A::widen(best)) best = v;
        return best;
    }
    static T sum(const std::vector<T>& x) {
        T acc = A::narrow(0);
        for (T v : x) {
            if constexpr (std::is_integral_v<T>) {
                acc = T(std::make_unsigned_t<T>(acc) + std::make_unsigned_t<T>(v));
            } else {
                acc = A::narrow(A::widen(acc) + A::widen(v));
            }
        }
        return acc;
    }
    static T prod(const std::vector<T>& x) {
        T acc = A::narrow(1);
        for (T v : x) {
            if constexpr (std::is_integral_v<T>) {
                acc = T(std::uint64_t(acc) * std::uint64_t(v));
            } else {
                acc = A::narrow(A::widen(acc) * A::widen(v));
            }
        }
        return acc;
    }
};

template <class T>
struct reduce_test : ::testing::Test {};
using element_types = ::testing::Types<std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t,
                                       std::int8_t, std::int16_t, std::int32_t, std::int64_t, float,
                                       double, float16, bfloat16>;
TYPED_TEST_SUITE(reduce_test, element_types);

// Lengths around the lane and block widths, so that every tail path runs.
TYPED_TEST(reduce_test, agrees_with_sequential_rules) {
    using T = TypeParam;
    using R = reference<T>;
    for (std::size_t n : {0u, 1u, 2u, 15u, 16u, 17u, 33u, 255u, 256u, 257u, 1000u}) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " seed=" << seed);
            const auto x = random_elements<T>(n, seed * 1000 + unsigned(n));
            const std::span<const T> s(x);
            EXPECT_TRUE(same(k::amax(s), R::amax(x)));
            EXPECT_TRUE(same(k::amin(s), R::amin(x)));
            EXPECT_TRUE(same(k::sum(s), R::sum(x)));
            EXPECT_TRUE(same(k::prod(s), R::prod(x)));
        }
    }
}

TYPED_TEST(reduce_test, truth_scans_agree_with_element_rule) {
    using T = TypeParam;
    using A = arithmetic<T>;
    for (std::size_t n : {0u, 1u, 300u, 700u}) {
        auto x = random_elements<T>(n, unsigned(n));
        // Mostly zeros, so that both answers of each scan occur.
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 7 != 0) x[i] = A::narrow(0);
        }
        std::vector<std::int64_t> expected;
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = A::widen(x[i]);
            if (c != 0 || c != c) expected.push_back(std::int64_t(i));
        }
        std::vector<std::int64_t> got{-1};
        k::nonzero_positions(std::span<const T>(x), got);
        got.erase(got.begin());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(k::any_nonzero(std::span<const T>(x)), !expected.empty());
        EXPECT_EQ(k::all_nonzero(std::span<const T>(x)), expected.size() == n);
    }
}

TEST(reduce_kernels, worked_values) {
    const std::int8_t i8[] = {-3, 5, 5};
    EXPECT_EQ(k::amax(std::span<const std::int8_t>(i8)), 5);
    const std::uint8_t u8[] = {200, 7};
    EXPECT_EQ(k::amin(std::span<const std::uint8_t>(u8)), 7);
    const std::int8_t s8[] = {-56, 7};
    EXPECT_EQ(k::amin(std::span<const std::int8_t>(s8)), -56);
    const std::uint8_t wrap[] = {200, 100};
    EXPECT_EQ(k::sum(std::span<const std::uint8_t>(wrap)), 44);
    const std::int16_t square[] = {300, 300};
    EXPECT_EQ(k::prod(std::span<const std::int16_t>(square)), 24464);

    const float first_nan[] = {nan, 1, 2};
    EXPECT_TRUE(std::isnan(k::amax(std::span<const float>(first_nan))));
    const float later_nan[] = {1, nan, 2};
    EXPECT_EQ(k::amax(std::span<const float>(later_nan)), 2.0f);
    const float zeros[] = {-0.0f, 0.0f};
    EXPECT_TRUE(std::signbit(k::amax(std::span<const float>(zeros))));

    const float with_nan[] = {-3, nan};
    EXPECT_EQ(k::linf_norm(with_nan), 3.0f);
    EXPECT_TRUE(std::isnan(k::l1_norm(with_nan)));
    const float pythagoras[] = {3, 4};
    EXPECT_EQ(k::l2_norm(pythagoras), 5.0f);
    EXPECT_EQ(k::l1_norm({}), 0.0f);

    // The accumulator is rounded to 16 bits at every step: it stalls at 2048 (float16) and
    // at 256 (bfloat16).
    const std::vector<float16> halves(4096, float16::from_bits(0x3c00));
    EXPECT_EQ(k::sum(std::span<const float16>(halves)).bits, base::float_to_half_bits(2048.0f));
    const std::vector<bfloat16> brains(4096, bfloat16::from_bits(0x3f80));
    EXPECT_EQ(k::sum(std::span<const bfloat16>(brains)).bits, base::float_to_bfloat16_bits(256.0f));
    EXPECT_EQ(k::prod(std::span<const float16>()).bits, 0x3c00);
    EXPECT_EQ(k::prod(std::span<const bfloat16>()).bits, 0x3f80);
}

TEST(reduce_kernels, float_sums_and_norms_are_running_sums_up_to_rounding) {
    // 2^25 float ones: a running float sum stalls at 2^24, where adding 1 rounds away; the
    // pairwise sum is exact.
    const std::vector<float> ones(std::size_t(1) << 25, 1.0f);
    EXPECT_EQ(k::sum(std::span<const float>(ones)), 33554432.0f);
    EXPECT_EQ(k::l1_norm(ones), 33554432.0f);
    EXPECT_EQ(k::l2_norm(ones), std::sqrt(33554432.0f));

    // Random values of mixed sign and size, at lengths around the leaf and lane widths: within a
    // few roundings of the exact sum (taken in long double).
    std::mt19937_64 rng(7);
    std::normal_distribution<double> draw(0.0, 1000.0);
    for (std::size_t n : {1u, 17u, 4095u, 4096u, 4097u, 12289u, 100000u}) {
        SCOPED_TRACE(n);
        std::vector<float> f(n);
        std::vector<double> d(n);
        long double exact_f = 0, exact_d = 0, abs_f = 0, squares = 0;
        for (std::size_t i = 0; i < n; ++i) {
            d[i] = draw(rng);
            f[i] = float(d[i]);
            exact_f += f[i];
            exact_d += d[i];
            abs_f += std::fabs(f[i]);
            squares += (long double)(f[i] * f[i]);
        }
        const double scale = double(abs_f);
        EXPECT_NEAR(k::sum(std::span<const float>(f)), double(exact_f), scale * 1e-6);
        EXPECT_NEAR(k::sum(std::span<const double>(d)), double(exact_d), scale * 1e-14);
        EXPECT_NEAR(k::l1_norm(f), double(abs_f), scale * 1e-6);
        EXPECT_NEAR(k::l2_norm(f), std::sqrt(double(squares)), std::sqrt(double(squares)) * 1e-6);
    }
    const float signed_zero[] = {-0.0f};
    EXPECT_FALSE(std::signbit(k::sum(std::span<const float>(signed_zero))));  // 0 + -0 is +0
}

TEST(reduce_kernels, sixteen_bit_truth_ignores_the_sign_bit) {
    const float16 h[] = {float16::from_bits(0x8000), float16::from_bits(0x0001), float16::from_bits(0x7c00)};
    std::vector<std::int64_t> positions;
    k::nonzero_positions(std::span<const float16>(h), positions);
    EXPECT_EQ(positions, (std::vector<std::int64_t>{1, 2}));
    const float f[] = {0.0f, -0.0f, nan, 1.5f};
    positions.clear();
    k::nonzero_positions(std::span<const float>(f), positions);
    EXPECT_EQ(positions, (std::vector<std::int64_t>{2, 3}));
}

}  // namespace
