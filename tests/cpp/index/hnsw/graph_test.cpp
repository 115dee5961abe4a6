#include "hnsw_fixture.hpp"

#include "index/hnsw/filter.hpp"
#include "index/vdb/exception.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using velari_test::brute_force;
using velari_test::built_graph;
using velari_test::clustered;
using velari_test::labels_of;
using velari_test::nearest_first;

constexpr int codes[] = {vdb::l2_norm, vdb::inner_product_distance, vdb::cosine_similarity_distance};

TEST(hnsw_graph_test, search_with_wide_breadth_equals_brute_force_in_every_space) {
    const std::size_t d = 12;
    const auto data = clustered(300, d, 6, 7);
    const auto queries = clustered(20, d, 6, 8);
    for (const int code : codes) {
        SCOPED_TRACE(code);
        // One build thread: the graph is the same in every run (a parallel build may leave an
        // inner-product element without in-links, which no search then reaches).
        built_graph g(data, d, code, 16, 200, 1);
        g.graph->set_ef(400);
        for (std::size_t q = 0; q < 20; ++q) {
            const float* query = queries.data() + q * d;
            const auto found = nearest_first(g.graph->search(query, 10, nullptr));
            const auto expected = brute_force(code, data, d, query, 10);
            ASSERT_EQ(labels_of(found), labels_of(expected));
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_NEAR(found[i].first, expected[i].first, 1e-4F);
            }
        }
    }
}

// Inner-product graphs must walk towards the most similar vectors, not the least.
TEST(hnsw_graph_test, inner_product_search_finds_the_largest_dot_products) {
    const std::size_t d = 8;
    const auto data = clustered(200, d, 4, 3);
    built_graph g(data, d, vdb::inner_product_distance);
    g.graph->set_ef(200);
    const float* query = data.data() + 17 * d;
    std::vector<std::pair<float, long long>> dots;
    for (std::size_t i = 0; i < 200; ++i) {
        float dot = 0;
        for (std::size_t j = 0; j < d; ++j) dot += query[j] * data[i * d + j];
        dots.emplace_back(-dot, static_cast<long long>(i));
    }
    std::sort(dots.begin(), dots.end());
    dots.resize(5);
    const auto found = nearest_first(g.graph->search(query, 5, nullptr));
    EXPECT_EQ(labels_of(found), labels_of(dots));
    EXPECT_NEAR(found.front().first, 1.0F + dots.front().first, 1e-4F);
}

double recall(const vdb::impl::ihnsw<float>& graph, int code, const std::vector<float>& data, std::size_t d,
              const std::vector<float>& queries, const vdb::filter_function* filter,
              const std::function<bool(long long)>& allowed) {
    std::size_t hits = 0;
    std::size_t total = 0;
    for (std::size_t q = 0; q < queries.size() / d; ++q) {
        const float* query = queries.data() + q * d;
        const auto expected = labels_of(brute_force(code, data, d, query, 10, allowed));
        const auto found = labels_of(nearest_first(graph.search(query, 10, filter)));
        const std::set<long long> truth(expected.begin(), expected.end());
        for (const long long label : found) hits += truth.count(label);
        total += expected.size();
    }
    return static_cast<double>(hits) / static_cast<double>(total);
}

// The thread checker slows the build a hundredfold: it checks a smaller set.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t recall_rows = 2000;
#else
constexpr std::size_t recall_rows = 10000;
#endif

TEST(hnsw_graph_test, recall_on_clustered_data_with_filters_and_deletions) {
    const std::size_t d = 64;
    const auto data = clustered(recall_rows, d, 50, 11);
    const auto queries = clustered(100, d, 50, 12);
    built_graph g(data, d, vdb::l2_norm, 16, 200, 8);
    g.graph->set_ef(200);
    EXPECT_GE(recall(*g.graph, vdb::l2_norm, data, d, queries, nullptr, [](long long) { return true; }), 0.9);

    std::vector<long long> allowed;
    for (long long i = 0; i < static_cast<long long>(recall_rows); i += 10) allowed.push_back(i);
    const vdb::pre_conditional_filter filter(qen::index_mapping_t<long long>::make_list(allowed));
    EXPECT_GE(recall(*g.graph, vdb::l2_norm, data, d, queries, &filter, [](long long i) { return i % 10 == 0; }), 0.9);

    std::vector<std::int64_t> removed;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(recall_rows); i += 3) removed.push_back(i);
    std::ostringstream ignore;
    auto* old = std::cout.rdbuf(ignore.rdbuf());
    g.graph->remove_points(removed);
    std::cout.rdbuf(old);
    EXPECT_EQ(g.graph->deleted_count(), removed.size());
    const double after = recall(*g.graph, vdb::l2_norm, data, d, queries, nullptr, [](long long i) { return i % 3 != 0; });
    EXPECT_GE(after, 0.9);
}

TEST(hnsw_graph_test, edge_cases_of_search) {
    const std::size_t d = 4;
    const std::vector<float> data = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0};
    const float query[4] = {1, 0, 0, 0};

    built_graph empty(data, d, vdb::l2_norm, 16, 200, 1, 0);
    EXPECT_TRUE(empty.graph->search(query, 3, nullptr).empty());

    built_graph g(data, d, vdb::l2_norm, 16, 200, 1);
    EXPECT_TRUE(g.graph->search(query, 0, nullptr).empty());
    // Rows 1 and 4 are equal: the result heap pops the larger label first among equal distances.
    auto all = g.graph->search(query, 5, nullptr);
    ASSERT_EQ(all.size(), 5U);
    std::vector<long long> popped;
    while (!all.empty()) {
        popped.push_back(all.top().second);
        all.pop();
    }
    EXPECT_EQ(popped, (std::vector<long long>{3, 2, 0, 4, 1}));

    // A deleted entry point still starts the walk and is never returned.
    const std::uint32_t entry = g.graph->entry_point();
    g.graph->mark_deleted(entry);
    const auto without = labels_of(nearest_first(g.graph->search(query, 5, nullptr)));
    EXPECT_EQ(without.size(), 4U);
    EXPECT_EQ(std::count(without.begin(), without.end(), static_cast<long long>(entry)), 0);

    const vdb::pre_conditional_filter none{qen::index_mapping_t<long long>()};
    EXPECT_TRUE(g.graph->search(query, 5, &none).empty());
}

TEST(hnsw_graph_test, insertion_update_and_deletion_rules) {
    const std::size_t d = 4;
    const auto data = clustered(64, d, 4, 21);
    built_graph g(data, d, vdb::l2_norm, 16, 200, 4);
    EXPECT_EQ(g.graph->size(), 64U);
    EXPECT_EQ(g.graph->shape().record_size, 140U);
    EXPECT_EQ(g.graph->shape().upper_block_size, 68U);
    for (std::uint32_t i = 0; i < 64; ++i) EXPECT_EQ(g.graph->label_of(i), i);
    EXPECT_EQ(g.graph->element_level(g.graph->entry_point()), g.graph->max_level());

    struct failing {
        long long label;
        const char* message;
    };
    g.graph->mark_deleted(5);
    EXPECT_TRUE(g.graph->is_deleted(5));
    for (const failing& c : {failing{5, "The requested to delete element is already deleted"}, failing{99, "Label not found"},
                             failing{-1, "Label not found"}}) {
        try {
            g.graph->mark_deleted(c.label);
            ADD_FAILURE() << c.label;
        } catch (const vdb::hnsw_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Inserting a deleted label again clears its mark and keeps the count.
    {
        std::lock_guard guard(g.graph->label_lock(5));
        g.graph->add_point(data.data() + 5 * d, 5);
    }
    EXPECT_FALSE(g.graph->is_deleted(5));
    EXPECT_EQ(g.graph->deleted_count(), 0U);
    EXPECT_EQ(g.graph->size(), 64U);
    g.graph->set_ef(64);
    EXPECT_EQ(nearest_first(g.graph->search(data.data() + 5 * d, 1, nullptr)).at(0).second, 5);

    try {
        g.graph->add_point(data.data(), 64);
        ADD_FAILURE();
    } catch (const vdb::hnsw_error& e) {
        EXPECT_STREQ(e.what(), "Label 64 is outside the graph's 64 elements");
    }
}

TEST(hnsw_graph_test, one_element_graph_and_refused_m) {
    const std::vector<float> one = {1, 2, 3};
    built_graph g(one, 3, vdb::l2_norm);
    EXPECT_EQ(g.graph->entry_point(), 0U);
    {
        std::lock_guard guard(g.graph->label_lock(0));
        g.graph->add_point(one.data(), 0);
    }
    EXPECT_EQ(g.graph->size(), 1U);
    g.graph->mark_deleted(0);
    EXPECT_TRUE(g.graph->search(one.data(), 1, nullptr).empty());

    auto space = vdb::make_space(1, 3);
    auto source = vdb::impl::make_nd_array_data_source(velari_test::as_array(one, 3));
    EXPECT_THROW(vdb::impl::mutable_hnsw<float>(*space, *source, 1, 1, 200), vdb::hnsw_error);
    // Every element needs a vector: a capacity above the rows is refused.
    EXPECT_THROW(vdb::impl::mutable_hnsw<float>(*space, *source, 2, 16, 200), vdb::hnsw_error);
}

}  // namespace
