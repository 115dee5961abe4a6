#include "index/clustered/cluster_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>

namespace {

using namespace velari::impl;

// Rows around `groups` random directions with scattered norms, seeded.
std::vector<float> clustered_rows(std::int64_t n, int d, int groups, std::uint32_t seed) {
    std::mt19937 engine(seed);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> norm(0.5F, 4.0F);
    std::vector<float> centres(static_cast<std::size_t>(groups * d));
    for (auto& x : centres) x = normal(engine);
    std::vector<float> rows;
    for (std::int64_t r = 0; r < n; ++r) {
        const auto g = static_cast<std::size_t>(engine() % static_cast<unsigned>(groups));
        const float scale = norm(engine);
        for (int j = 0; j < d; ++j) rows.push_back(scale * (centres[g * d + j] + 0.35F * normal(engine)));
    }
    return rows;
}

// Brute force over every row, comparing unit vectors.
std::vector<cluster_hit> brute_force(const std::vector<float>& rows, int d, const float* query, std::int64_t k,
                                     cluster_metric metric) {
    const auto unit = [d](const float* v) {
        double s = 0;
        for (int j = 0; j < d; ++j) s += double(v[j]) * v[j];
        std::vector<double> out(v, v + d);
        for (auto& x : out) x /= std::sqrt(s);
        return out;
    };
    const auto q = unit(query);
    std::vector<std::pair<double, std::int64_t>> all;
    for (std::int64_t r = 0; r < static_cast<std::int64_t>(rows.size()) / d; ++r) {
        const auto v = unit(rows.data() + r * d);
        double dot = 0, l2 = 0;
        for (int j = 0; j < d; ++j) {
            dot += q[j] * v[j];
            l2 += (q[j] - v[j]) * (q[j] - v[j]);
        }
        all.emplace_back(metric == cluster_metric::cosine ? -dot : l2, r);
    }
    std::sort(all.begin(), all.end());
    std::vector<cluster_hit> out;
    for (std::int64_t i = 0; i < k; ++i) {
        out.push_back({all[i].second, float(metric == cluster_metric::cosine ? -all[i].first : all[i].first)});
    }
    return out;
}

std::vector<std::int64_t> rows_of(const std::vector<cluster_hit>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& h : hits) out.push_back(h.row);
    return out;
}

TEST(cluster_search_test, probe_counts) {
    const std::vector<std::tuple<std::int64_t, std::int64_t, bool, std::int64_t>> table = {
        {1, 10, false, 10},        {200, 10, false, 10},     {500, 10, false, 12},     {5000, 10, false, 125},
        {20000, 10, false, 500},   {100000, 10, false, 603}, {1000000, 10, false, 723}, {500, 2000, false, 1000},
        {39, 10, false, 10},       {8000, 10, true, 200},    {20000, 10, true, 1000},  {1000000, 10, true, 4338},
        {0, 10, false, 0},         {0, 10, true, 0},         {30, 0, false, 0},
        // A limit far beyond 32 bits is clamped, not wrapped into a negative count.
        {500, std::int64_t(1) << 40, false, 1000}};
    for (const auto& [n, k, quantized, p] : table) {
        EXPECT_EQ(probe_count(n, k, quantized), p) << n << " " << k << " " << quantized;
    }
}

TEST(cluster_search_test, probing_every_cluster_is_exact) {
    const int d = 24;
    const auto rows = clustered_rows(3000, d, 12, 1);
    const auto block0 = build_cluster_block(rows.data(), 1200, d, 0, 5, 20);
    const auto block1 = build_cluster_block(rows.data() + 1200 * d, 1400, d, 1200, 6, 20);
    const float* tail = rows.data() + 2600 * d;
    const auto queries = clustered_rows(10, d, 12, 1);
    for (const auto metric : {cluster_metric::l2, cluster_metric::cosine}) {
        for (int i = 0; i < 10; ++i) {
            const float* q = queries.data() + i * d;
            const auto got = cluster_search({block0, block1}, tail, 400, 2600, q, d, 10, metric, 1000);
            const auto expected = brute_force(rows, d, q, 10, metric);
            EXPECT_EQ(rows_of(got), rows_of(expected)) << i;
            for (std::size_t j = 0; j < got.size(); ++j) EXPECT_NEAR(got[j].score, expected[j].score, 1e-4);
        }
    }
}

TEST(cluster_search_test, recall_at_the_default_probe_count) {
    const int d = 32;
    const std::int64_t n = 20000;
    const auto rows = clustered_rows(n, d, 300, 2);
    // 200 clusters per block as from 2000 rows on.
    std::vector<cluster_block> blocks;
    for (std::int64_t first = 0; first < n; first += 10000) {
        blocks.push_back(build_cluster_block(rows.data() + first * d, 10000, d, first, 7));
    }
    ASSERT_GE(blocks[0].vectors.size(), 150U);
    const auto queries = clustered_rows(50, d, 300, 2);
    for (const auto metric : {cluster_metric::l2, cluster_metric::cosine}) {
        double found = 0;
        for (int i = 0; i < 50; ++i) {
            const float* q = queries.data() + i * d;
            const auto truth = rows_of(brute_force(rows, d, q, 10, metric));
            const auto got = rows_of(cluster_search(blocks, nullptr, 0, n, q, d, 10, metric));
            const std::set<std::int64_t> expected(truth.begin(), truth.end());
            for (const auto r : got) found += expected.count(r);
        }
        EXPECT_GE(found / 500, 0.95) << (metric == cluster_metric::l2 ? "l2" : "cosine");
    }
}

TEST(cluster_search_test, norms_of_query_and_rows_do_not_change_l2_rankings) {
    // Stored rows are unit vectors: a raw query of norm 7, or raw uncovered rows, must be compared
    // in the same form, else large rows and large queries distort the ranking.
    const int d = 8;
    const auto rows = clustered_rows(400, d, 4, 3);
    const auto block = build_cluster_block(rows.data(), 300, d, 0, 1, 4);
    std::vector<float> q(rows.begin() + 350 * d, rows.begin() + 351 * d);
    const auto base = cluster_search({block}, rows.data() + 300 * d, 100, 300, q.data(), d, 5, cluster_metric::l2, 4);
    for (auto& x : q) x *= 7;
    const auto scaled = cluster_search({block}, rows.data() + 300 * d, 100, 300, q.data(), d, 5, cluster_metric::l2, 4);
    EXPECT_EQ(rows_of(base), rows_of(scaled));
    // The query's own row comes first, at distance 0, although it is an uncovered raw row.
    EXPECT_EQ(base[0].row, 350);
    EXPECT_NEAR(base[0].score, 0.0F, 1e-5);
    EXPECT_EQ(rows_of(base), rows_of(brute_force(rows, d, q.data(), 5, cluster_metric::l2)));
}

TEST(cluster_search_test, edge_cases) {
    const int d = 4;
    const std::vector<float> rows = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float q[4] = {1, 0.1F, 0, 0};
    // No block: the tail alone answers.
    EXPECT_EQ(rows_of(cluster_search({}, rows.data(), 3, 0, q, d, 2, cluster_metric::cosine)),
              (std::vector<std::int64_t>{0, 1}));
    const auto block = build_cluster_block(rows.data(), 3, d, 0, 1, 1);
    EXPECT_TRUE(cluster_search({block}, nullptr, 0, 3, q, d, 0, cluster_metric::l2).empty());
    EXPECT_EQ(cluster_search({block}, nullptr, 0, 3, q, d, -1, cluster_metric::l2).size(), 3U);
    // A zero query scores every row alike: ties come back by ascending row, no NaN ordering trouble.
    const float zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(rows_of(cluster_search({block}, nullptr, 0, 3, zero, d, 3, cluster_metric::cosine)),
              (std::vector<std::int64_t>{0, 1, 2}));
}

}  // namespace
