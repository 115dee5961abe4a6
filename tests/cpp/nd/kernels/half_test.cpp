#include "nd/f16.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

namespace {

constexpr auto bfloat16_to_float = base::bfloat16_bits_to_float;
constexpr auto float16_to_float = base::half_bits_to_float;
constexpr auto float_to_bfloat16 = base::float_to_bfloat16_bits;
constexpr auto float_to_float16 = base::float_to_half_bits;

// Nearest binary16 by exhaustive search over every finite pattern, ties to the even pattern.
std::uint16_t nearest_float16(float value) {
    const double v = value;
    std::uint16_t best = 0;
    double best_error = std::numeric_limits<double>::infinity();
    for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
        const auto h = std::uint16_t(bits);
        if ((h & 0x7c00) == 0x7c00) {
            continue;
        }
        const double error = std::fabs(double(float16_to_float(h)) - v);
        if (error < best_error || (error == best_error && (h & 1) == 0)) {
            best = h;
            best_error = error;
        }
    }
    // Anything at or past the midpoint above 65504 rounds to infinity.
    if (std::fabs(v) >= 65520.0) {
        return std::uint16_t(std::signbit(value) ? 0xfc00 : 0x7c00);
    }
    if (v == 0 || best_error == 0 || (best & 0x7fff) != 0) {
        return best;
    }
    return std::uint16_t(std::signbit(value) ? 0x8000 : 0);
}

TEST(half_test, float16_round_trips_every_pattern) {
    for (std::uint32_t bits = 0; bits < 0x10000; ++bits) {
        const auto h = std::uint16_t(bits);
        const float f = float16_to_float(h);
        if ((h & 0x7c00) == 0x7c00 && (h & 0x03ff) != 0) {
            EXPECT_TRUE(std::isnan(f)) << bits;
            continue;
        }
        EXPECT_EQ(float_to_float16(f), h) << bits;
    }
}

TEST(half_test, float16_widening_values) {
    EXPECT_EQ(float16_to_float(0x3c00), 1.0f);
    EXPECT_EQ(float16_to_float(0xc000), -2.0f);
    EXPECT_EQ(float16_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(float16_to_float(0x7bff), 65504.0f);
    EXPECT_EQ(float16_to_float(0x7c00), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::signbit(float16_to_float(0x8000)));
}

TEST(half_test, float16_narrowing_rounds_to_nearest_even) {
    struct narrow_case {
        float value;
        std::uint16_t bits;
    };
    const narrow_case cases[] = {
        {65504.0f, 0x7bff},     {65519.0f, 0x7bff},
        {65520.0f, 0x7c00},     {70000.0f, 0x7c00},
        {-1e9f, 0xfc00},        {std::numeric_limits<float>::quiet_NaN(), 0x7e00},
        {-std::numeric_limits<float>::quiet_NaN(), 0xfe00},
        {std::ldexp(1.0f, -25), 0x0000},       // half the smallest subnormal: ties to even zero
        {std::ldexp(3.0f, -25), 0x0002},       // 1.5 units: ties to even 2
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},  // tie between 1 and its successor
        {-0.0f, 0x8000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(float_to_float16(c.value), c.bits) << c.value;
    }
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> exponent(100, 145);
    std::uniform_int_distribution<std::uint32_t> mantissa(0, (1u << 23) - 1);
    for (int i = 0; i < 150; ++i) {
        const float value = std::bit_cast<float>((exponent(rng) << 23) | mantissa(rng) |
                                                 (i % 2 ? 0x80000000u : 0u));
        ASSERT_EQ(float_to_float16(value), nearest_float16(value)) << value;
    }
}

TEST(half_test, bfloat16_rounding) {
    EXPECT_EQ(float_to_bfloat16(1.0f), 0x3f80);
    EXPECT_EQ(bfloat16_to_float(0x3f80), 1.0f);
    EXPECT_EQ(float_to_bfloat16(std::numeric_limits<float>::quiet_NaN()), 0x7fc0);
    EXPECT_EQ(float_to_bfloat16(-std::numeric_limits<float>::quiet_NaN()), 0xffc0);
    // Ties go to the even upper half; anything above the tie rounds up.
    EXPECT_EQ(float_to_bfloat16(std::bit_cast<float>(0x3f808000u)), 0x3f80);
    EXPECT_EQ(float_to_bfloat16(std::bit_cast<float>(0x3f818000u)), 0x3f82);
    EXPECT_EQ(float_to_bfloat16(std::bit_cast<float>(0x3f808001u)), 0x3f81);
}

// Arithmetic widens, computes in float32 and rounds once; std::plus works on the 16-bit types.
TEST(half_test, arithmetic_rounds_once_to_16_bits) {
    const auto h = [](float v) { return base::float16::from_float(v); };
    const auto b = [](float v) { return base::bfloat16::from_float(v); };
    const struct {
        std::uint16_t sum, expected;
    } cases[] = {
        {std::plus<base::float16>()(h(1), h(1)).bits, 0x4000},
        {(h(65504) + h(8)).bits, 0x7BFF},
        {(h(65504) + h(16)).bits, 0x7C00},
        {(base::float16::from_bits(0x2E66) + base::float16::from_bits(0x3266)).bits, 0x34CC},
        {(h(1) + h(0x1p-11f)).bits, 0x3C00},
        {(h(1) + h(0x3p-12f)).bits, 0x3C01},
        {std::plus<base::bfloat16>()(b(1), b(1)).bits, 0x4000},
        {(b(1) + b(0x1p-8f)).bits, 0x3F80},
        {(b(1) + b(0x3p-9f)).bits, 0x3F81},
        {(h(3) - h(5)).bits, 0xC000},
        {(h(3) * h(0.5f)).bits, 0x3E00},
        {(b(1) / b(0)).bits, 0x7F80},
        {(-base::float16::from_bits(0x7E01)).bits, 0xFE01},  // negation keeps the payload
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sum, c.expected);
    }
    base::float16 x = h(2);
    x *= h(3);
    x -= h(1);
    EXPECT_EQ(x.bits, h(5).bits);
    EXPECT_TRUE(h(1) < h(2));
    EXPECT_FALSE(base::float16::from_bits(0x7E00) < h(2));
    EXPECT_TRUE(std::less_equal<base::bfloat16>()(b(-0.0f), b(0.0f)));
}

}  // namespace
