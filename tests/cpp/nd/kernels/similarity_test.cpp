#include "nd/kernels/similarity.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

namespace k = nd::kernels;

TEST(similarity_kernels, hamming_rows_match_bitwise_count) {
    const std::uint8_t a[] = {0x0f, 0x00}, b[] = {0xff, 0x01};
    std::uint16_t d = 0;
    k::hamming_rows(a, 2, b, 1, &d);
    EXPECT_EQ(d, 5);

    // Widths around the word and four-word steps, against a bit-by-bit count.
    std::mt19937 rng(3);
    for (std::size_t width : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 100u, 8191u}) {
        std::vector<std::uint8_t> ref(width), rows(width * 3);
        for (auto& v : ref) v = std::uint8_t(rng());
        for (auto& v : rows) v = std::uint8_t(rng());
        std::vector<std::uint16_t> got(3);
        k::hamming_rows(ref.data(), width, rows.data(), 3, got.data());
        for (std::size_t r = 0; r < 3; ++r) {
            unsigned expected = 0;
            for (std::size_t i = 0; i < width; ++i) {
                for (int bit = 0; bit < 8; ++bit) {
                    expected += ((ref[i] ^ rows[r * width + i]) >> bit) & 1u;
                }
            }
            EXPECT_EQ(got[r], expected) << width << " row " << r;
            EXPECT_EQ(k::hamming_bits(ref.data(), rows.data() + r * width, width), expected);
        }
    }
    // The widest allowed row, all bits different: 65528 fits in 16 bits.
    std::vector<std::uint8_t> zeros(8191, 0), ones(8191, 0xff);
    k::hamming_rows(zeros.data(), zeros.size(), ones.data(), 1, &d);
    EXPECT_EQ(d, 65528);
}

double reference_cosine(const float* a, const float* b, int n) {
    double dot = 0, aa = 0, bb = 0;
    for (int i = 0; i < n; ++i) {
        dot += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return dot / std::sqrt(aa) / std::sqrt(bb);
}

TEST(similarity_kernels, cosine_kernel_choice_and_values) {
    struct choice {
        std::int32_t length;
        k::cosine_kernel kernel;
    };
    const choice choices[] = {{128, k::cosine_step16}, {16, k::cosine_step16},
                              {12, k::cosine_step4},   {20, k::cosine_step4},
                              {18, k::cosine_step16_rest}, {7, k::cosine_step4_rest},
                              {3, k::cosine_plain},    {1, k::cosine_plain}};
    for (const auto& c : choices) {
        EXPECT_EQ(k::cosine_kernel_for(c.length), c.kernel) << c.length;
    }
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    for (std::int32_t n = 1; n <= 70; ++n) {
        std::vector<float> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
        for (auto& v : a) v = normal(rng);
        for (auto& v : b) v = normal(rng);
        const float got = k::cosine_kernel_for(n)(a.data(), b.data(), n);
        EXPECT_NEAR(got, reference_cosine(a.data(), b.data(), n), 1e-5) << n;
        EXPECT_NEAR(k::cosine_kernel_for(n)(a.data(), a.data(), n), 1.0, 1e-5) << n;
    }
    const float zero[16] = {}, one[16] = {1};
    EXPECT_EQ(k::cosine_step16(zero, one, 16), 0.0f);  // the guard keeps 0 / 0 away
    EXPECT_EQ(k::cosine_plain(one, one, 0), 0.0f);
    EXPECT_EQ(k::cosine_plain(one, one, -3), 0.0f);
}

TEST(similarity_kernels, binary_quantize_packs_sign_bits_high_first) {
    const float values[] = {1, -1, 0, -0.0f, 2, -3, 0.5f, -0.5f};
    EXPECT_EQ(k::binary_quantize_bits(values, 8), (std::vector<std::uint8_t>{0xaa}));
    const float nans[] = {std::bit_cast<float>(0x7fc00000u), std::bit_cast<float>(0xffc00000u),
                          1, 1, 1, 1, 1, -1};
    EXPECT_EQ(k::binary_quantize_bits(nans, 8), (std::vector<std::uint8_t>{0xbe}));
    EXPECT_TRUE(k::binary_quantize_bits(values, 0).empty());
}

TEST(similarity_kernels, pooling_averages_runs_of_rows) {
    // 64 rows (i, 2i): row k of the result is the mean of rows 2k and 2k + 1.
    std::vector<float> x;
    for (int i = 0; i < 64; ++i) {
        x.push_back(float(i));
        x.push_back(float(2 * i));
    }
    std::vector<float> out(64);
    k::pool_rows32(x.data(), 64, 2, out.data());
    for (int r = 0; r < 32; ++r) {
        EXPECT_EQ(out[2 * r], 2 * r + 0.5f);
        EXPECT_EQ(out[2 * r + 1], 4 * r + 1.0f);
    }
    // 33 rows: one row per group, the last row unused.
    k::pool_rows32(x.data(), 33, 2, out.data());
    EXPECT_EQ(std::vector<float>(out.begin(), out.end()),
              std::vector<float>(x.begin(), x.begin() + 64));
}

TEST(similarity_kernels, maxsim_scores) {
    const float document[] = {1, 0, 0, 1};
    const float query[] = {1, 0, 0, -1};
    EXPECT_NEAR(k::maxsim(query, 2, document, 2, 2), 1.0f, 1e-6);
    const float negative[] = {-1, 0};
    EXPECT_EQ(k::maxsim(negative, 1, document, 1, 2), 0.0f);
    const float zero_row[] = {0, 0};
    EXPECT_EQ(k::maxsim(zero_row, 1, document, 2, 2), 0.0f);
    EXPECT_EQ(k::maxsim(query, 2, document, 0, 2), 0.0f);

    // The 128-value form agrees with the general one on random rows.
    std::mt19937 rng(9);
    std::normal_distribution<float> normal;
    std::vector<float> q(3 * 128), d(5 * 128);
    for (auto& v : q) v = normal(rng);
    for (auto& v : d) v = normal(rng);
    EXPECT_NEAR(k::maxsim_float_128(q.data(), 3, d.data(), 5),
                k::maxsim(q.data(), 3, d.data(), 5, 128), 1e-5);
    EXPECT_EQ(k::maxsim_float_128(q.data(), 3, d.data(), 0), 0.0f);
}

TEST(similarity_kernels, maxsim_binary_from_least_distance) {
    std::vector<std::uint8_t> document(32, 0x00);
    std::fill(document.begin() + 16, document.end(), 0x0f);  // row 1: half the bits set
    std::vector<std::uint8_t> query(48, 0x00);                 // row 0 equals document row 0
    std::fill(query.begin() + 16, query.begin() + 32, 0xff);   // row 1: 64 bits from row 1
    std::fill(query.begin() + 32, query.end(), 0x0f);          // row 2 equals document row 1
    EXPECT_FLOAT_EQ(k::maxsim_binary_128(query.data(), 3, document.data(), 2), 2.5f);
    const std::vector<std::uint8_t> complement(16, 0xff), zeros(16, 0);
    EXPECT_EQ(k::maxsim_binary_128(complement.data(), 1, zeros.data(), 1), 0.0f);
    EXPECT_EQ(k::maxsim_binary_128(zeros.data(), 1, zeros.data(), 0), 0.0f);
}

}  // namespace
