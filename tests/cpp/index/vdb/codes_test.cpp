#include "index/vdb/codes.hpp"
#include "index/vdb/distance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

TEST(codes_test, sign_bits_most_significant_first) {
    const float values[8] = {1, -1, 0, -0.0F, 2, -2, 3, -3};
    EXPECT_EQ(vdb::binary_quantize_bits(values, 8), std::vector<std::uint8_t>{0xAA});
    EXPECT_TRUE(vdb::binary_quantize_bits(values, 0).empty());
}

TEST(codes_test, code_distances_match_the_sign_vector_formula) {
    const std::vector<float> ones(8, 1.0F);
    const std::uint8_t codes[2] = {0xFF, 0x00};
    EXPECT_EQ(vdb::binary_code_distances(ones.data(), 8, codes, 2), (std::vector<float>{-1.0F, 1.0F}));

    std::mt19937 engine(3);
    std::normal_distribution<float> normal;
    const std::size_t d = 36;  // four whole bytes; the last four values count only in |q|^2
    std::vector<float> query(d);
    for (auto& x : query) x = normal(engine);
    std::vector<std::uint8_t> bytes(4 * 50);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
    const auto scores = vdb::binary_code_distances(query.data(), d, bytes.data(), bytes.size());
    ASSERT_EQ(scores.size(), 50U);
    double squares = 0;
    for (const float q : query) squares += double(q) * q;
    for (std::size_t i = 0; i < 50; ++i) {
        double dot = 0;
        for (std::size_t j = 0; j < 32; ++j) {
            const bool bit = ((bytes[i * 4 + j / 8] >> (7 - j % 8)) & 1) != 0;
            dot += bit ? query[j] : -query[j];
        }
        EXPECT_NEAR(scores[i], -dot / squares, 1e-5) << i;
    }
    EXPECT_TRUE(vdb::binary_code_distances(query.data(), d, bytes.data(), 3).empty());
}

TEST(codes_test, zero_query_scores_every_code_zero_not_nan) {
    const std::vector<float> zero(16, 0.0F);
    const std::uint8_t codes[4] = {0xFF, 0x00, 0x12, 0x34};
    EXPECT_EQ(vdb::binary_code_distances(zero.data(), 16, codes, 4), (std::vector<float>{0.0F, 0.0F}));
}

TEST(codes_test, mmr_prefers_relevance_then_diversity) {
    const std::vector<float> query = {1, 0, 0, 0};
    // The query's copy first (0.6); then the opposite vector (relevance -1, redundancy 0).
    auto [picked, scores] = vdb::mmr_select(query.data(), {{1, 0, 0, 0}, {-1, 0, 0, 0}}, 4, 2);
    EXPECT_EQ(picked, (std::vector<std::int32_t>{0, 1}));
    EXPECT_NEAR(scores[0], 0.6F, 1e-6);
    EXPECT_NEAR(scores[1], -0.6F, 1e-6);

    // A near-duplicate of the first pick loses to an equally relevant candidate orthogonal to it.
    const std::vector<std::vector<float>> candidates = {{1, 1, 0, 0}, {1, 1.01F, 0, 0}, {1, -1, 0, 0}};
    std::tie(picked, scores) = vdb::mmr_select(query.data(), candidates, 4, 3);
    EXPECT_EQ(picked, (std::vector<std::int32_t>{0, 2, 1}));
}

TEST(codes_test, mmr_never_picks_twice_and_stops_at_the_candidate_count) {
    const std::vector<float> query = {1, 0, 0};
    // Scores reach -1 here: the same vector as the chosen one, pointing away from the query.
    const std::vector<std::vector<float>> candidates = {{1, 0, 0}, {-1, 0, 0}, {-1, 0, 0}};
    const auto [picked, scores] = vdb::mmr_select(query.data(), candidates, 3, 10);
    EXPECT_EQ(picked, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(scores.size(), 3U);
    EXPECT_TRUE(vdb::mmr_select(query.data(), candidates, 3, 0).first.empty());
    EXPECT_TRUE(vdb::mmr_select(query.data(), {}, 3, 4).first.empty());
}

TEST(codes_test, assignment_keeps_the_lower_centre_on_ties_and_skips_nan) {
    const float rows[] = {0, 0, 2, 0, NAN, 0};
    const float centres[] = {1, 0, -1, 0, 2, 0};
    std::int32_t out[3] = {-1, -1, -1};
    vdb::impl::assign_nearest_centroids(rows, 0, 3, centres, 3, 2, vdb::impl::l2_sqr(2), out);
    EXPECT_EQ(out[0], 0);  // equally far from centres 0 and 1
    EXPECT_EQ(out[1], 2);
    EXPECT_EQ(out[2], 0);  // every distance NaN
    vdb::impl::assign_nearest_centroids(rows, 1, 2, centres, 0, 2, vdb::impl::l2_sqr(2), out);
    EXPECT_EQ(out[1], 0);
}

}  // namespace
