#include "index/flat/maxsim_search.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using velari::impl::memory_matrix_index;

std::vector<float> random_matrix(std::mt19937& engine, std::size_t rows) {
    std::normal_distribution<float> normal;
    std::vector<float> m(rows * 128);
    for (auto& x : m) x = normal(engine);
    return m;
}

// MaxSim from its definition, in double precision.
double brute_maxsim(const std::vector<float>& q, const std::vector<float>& doc) {
    double total = 0;
    for (std::size_t i = 0; i < q.size() / 128; ++i) {
        double best = 0;
        for (std::size_t j = 0; j < doc.size() / 128; ++j) {
            double dot = 0, qq = 0, dd = 0;
            for (std::size_t t = 0; t < 128; ++t) {
                dot += double(q[i * 128 + t]) * doc[j * 128 + t];
                qq += double(q[i * 128 + t]) * q[i * 128 + t];
                dd += double(doc[j * 128 + t]) * doc[j * 128 + t];
            }
            best = std::max(best, dot / std::sqrt(qq) / std::sqrt(dd));
        }
        total += best;
    }
    return total;
}

TEST(maxsim_search_test, equals_brute_force_when_no_row_is_cut) {
    std::mt19937 engine(4);
    std::vector<std::vector<float>> rows;
    for (int r = 0; r < 40; ++r) rows.push_back(random_matrix(engine, 1 + engine() % 50));
    memory_matrix_index index;
    index.add(rows);
    for (const std::size_t query_rows : {std::size_t(3), std::size_t(40)}) {
        const auto query = random_matrix(engine, query_rows);
        // k x 10 >= 40 rows: nothing is cut before the exact stage.
        const auto hits = index.search(query, 4);
        std::vector<std::pair<double, std::int64_t>> expected;
        for (std::int64_t r = 0; r < 40; ++r) expected.emplace_back(-brute_maxsim(query, rows[r]), r);
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(hits.size(), 4U);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(hits[i].first, expected[i].second) << i;
            EXPECT_NEAR(hits[i].second, -expected[i].first, 1e-3) << i;
        }
    }
}

TEST(maxsim_search_test, limits_and_filters) {
    std::mt19937 engine(5);
    std::vector<std::vector<float>> rows;
    for (int r = 0; r < 12; ++r) rows.push_back(random_matrix(engine, 4));
    memory_matrix_index index;
    index.add(rows);
    const auto query = rows[7];
    EXPECT_EQ(index.search(query, 1).at(0).first, 7);
    EXPECT_TRUE(index.search(query, 0).empty());
    // Limits whose k x 100 overflows 32 (or 64) bits keep every row.
    EXPECT_EQ(index.search(query, std::int64_t(1) << 40).size(), 12U);
    EXPECT_EQ(index.search(query, std::numeric_limits<std::int64_t>::max()).size(), 12U);
    EXPECT_EQ(index.search(query, -1).size(), 12U);
    const auto odd = index.search(query, 20, [](std::int64_t r) { return r % 2 == 1; });
    EXPECT_EQ(odd.size(), 6U);
    EXPECT_EQ(odd.front().first, 7);
}

}  // namespace
