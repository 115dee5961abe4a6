#include "hnsw_fixture.hpp"

#include "../background_fixture.hpp"
#include "index/hnsw/hnsw_index.hpp"
#include "index/vdb/exception.hpp"
#include "nd/exception.hpp"
#include "runtime/qen/json.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using velari_test::as_array;
using velari_test::built_graph;
using velari_test::clustered;
using mapping = qen::index_mapping_t<long long>;

class hnsw_index_test : public velari_test::background_fixture {};

std::vector<long long> rows_of(const velari_core::query_result& r) { return r.indices.to_vector(); }

std::vector<float> scores_of(const velari_core::query_result& r) {
    std::vector<float> out;
    for (std::int64_t i = 0; i < r.scores.volume(); ++i) out.push_back(r.scores.value<float>(i));
    return out;
}

nd::array row_array(const std::vector<float>& data, std::size_t d, std::size_t row) {
    return nd::array::from_vector_with_shape(std::vector<float>(data.begin() + row * d, data.begin() + (row + 1) * d),
                                             qen::shape{static_cast<std::int64_t>(d)});
}

// A stored graph over the first `rows` rows of `data`, as bytes.
base::read_buffer stored_graph(const std::vector<float>& data, std::size_t d, std::size_t rows, int code = vdb::l2_norm) {
    const std::vector<float> part(data.begin(), data.begin() + rows * d);
    built_graph g(part, d, code, 8, 60, 2);
    return base::read_buffer::from_string(g.bytes());
}

std::vector<float> slice(const std::vector<float>& data, std::size_t d, std::size_t from, std::size_t to) {
    return {data.begin() + from * d, data.begin() + to * d};
}

TEST_F(hnsw_index_test, single_graph_search_parameters_and_serialization) {
    const std::size_t d = 8;
    const auto data = clustered(60, d, 3, 51);
    EXPECT_THROW(vdb::load_hnsw_index(as_array(data, d), stored_graph(data, d, 60), 1, 1), vdb::invalid_operation);
    try {
        vdb::load_hnsw_index(as_array(data, d), stored_graph(data, d, 60), 1, 1);
    } catch (const vdb::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Inverted Index does not support loading from buffer.");
    }
    const base::read_buffer bytes = stored_graph(data, d, 60);
    auto index = vdb::load_hnsw_index(as_array(data, d), bytes, 0, 1);
    auto& hnsw = dynamic_cast<vdb::hnsw_index&>(*index);
    EXPECT_EQ(index->dimensions(), 8);
    EXPECT_EQ(hnsw.graph_kind(), 1U);

    const auto result = wait(index->search_knn(row_array(data, d, 9), 3, mapping()));
    const auto rows = rows_of(result);
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows.back(), 9);  // nearest last
    const auto scores = scores_of(result);
    EXPECT_GE(scores.front(), scores.back());
    EXPECT_EQ(rows_of(wait(index->search_knn(row_array(data, d, 9), 3, mapping::make_list({4, 9, 20})))).size(), 3U);
    EXPECT_EQ(rows_of(wait(index->search_knn(row_array(data, d, 9), 3, mapping::make_list({4})))), std::vector<long long>{4});
    // A huge k reserves what the search found, not k entries.
    EXPECT_EQ(rows_of(wait(index->search_knn(row_array(data, d, 9), 2000000000, mapping()))).size(), 60U);
    const auto none = wait(index->search_knn(row_array(data, d, 9), 0, mapping()));
    EXPECT_EQ(none.scores.volume(), 0);
    EXPECT_EQ(none.indices.size(), 0);
    EXPECT_THROW(wait(index->search_knn(nd::array(), 3, mapping())), nd::invalid_operation);
    EXPECT_THROW(wait(index->search_knn(row_array(data, d, 9), -1, mapping())), std::length_error);
    EXPECT_THROW(wait(index->search_knn(nd::array::from_vector_with_shape(std::vector<float>{1, 2}, qen::shape{2}), 3, mapping())),
                 vdb::hnsw_error);
    EXPECT_THROW(index->search_inverted_index({"x"}), std::runtime_error);

    const auto ef_of = [&] { return dynamic_cast<const vdb::impl::hnsw<float>&>(*hnsw.graph()).ef(); };
    struct ef_case {
        const char* json;
        std::uint64_t ef;
    };
    for (const ef_case& c : {ef_case{R"({"ef": 40})", 40}, ef_case{R"({"ef": 7.9})", 7}, ef_case{R"({"ef": true})", 7},
                             ef_case{R"({"ef": "9"})", 7}, ef_case{R"({})", 7}}) {
        index->set_search_params(qen::json::parse(c.json));
        EXPECT_EQ(ef_of(), c.ef) << c.json;
    }

    // Serializing turns the stored graph mutable and gives the same bytes.
    EXPECT_EQ(index->serialize(), std::string(bytes.string_view()));
    EXPECT_EQ(hnsw.graph_kind(), 0U);
    EXPECT_EQ(index->serialize(), std::string(bytes.string_view()));
    testing::internal::CaptureStdout();
    index->remove({9});
    testing::internal::GetCapturedStdout();
    EXPECT_NE(rows_of(wait(index->search_knn(row_array(data, d, 9), 3, mapping()))).back(), 9);
}

TEST_F(hnsw_index_test, searches_run_while_add_and_serialize_change_the_index) {
    const std::size_t d = 8;
    const auto data = clustered(400, d, 4, 52);
    auto index = vdb::load_hnsw_index(as_array(data, d), stored_graph(data, d, 200), 0, 1);
    std::atomic<bool> done{false};
    std::vector<std::thread> searchers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 3; ++t) {
        searchers.emplace_back([&, t] {
            std::size_t row = static_cast<std::size_t>(t);
            while (!done.load()) {
                const auto r = wait(index->search_knn(row_array(data, d, row % 200), 5, mapping()));
                if (rows_of(r).size() != 5) ++failures;
                row += 7;
            }
        });
    }
    testing::internal::CaptureStdout();
    for (std::int64_t start = 200; start < 400; start += 50) {
        std::vector<std::int64_t> rows;
        for (std::int64_t i = start; i < start + 50; ++i) rows.push_back(i);
        index->add(rows);
        EXPECT_FALSE(index->serialize().empty());
    }
    testing::internal::GetCapturedStdout();
    done = true;
    for (auto& t : searchers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(rows_of(wait(index->search_knn(row_array(data, d, 350), 1, mapping()))), std::vector<long long>{350});
}

// Three stored partitions of 10 rows each.
struct three_partitions {
    std::size_t d = 6;
    std::vector<float> data = clustered(30, 6, 3, 53);
    std::vector<vdb::impl::partition_metadata> list = {{"a", 0, 10}, {"b", 10, 20}, {"c", 20, 30}};
    std::vector<base::read_buffer> stored;
    std::vector<nd::array> arrays;
    three_partitions() {
        for (std::size_t p = 0; p < 3; ++p) {
            const auto part = slice(data, d, p * 10, p * 10 + 10);
            stored.push_back(stored_graph(part, d, 10));
            arrays.push_back(as_array(part, d));
        }
    }
};

TEST_F(hnsw_index_test, partitioned_search_gives_global_rows_and_never_blocks_a_worker) {
    three_partitions p;
    vdb::index_params params;
    params.distance = 1;
    params.type = 1;
    try {
        vdb::build_partitioned_hnsw_index(p.arrays, p.stored, params, p.list, 3, {});
        ADD_FAILURE();
    } catch (const vdb::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Inverted index does not support partitioning.");
    }
    params.type = 0;
    auto index = vdb::build_partitioned_hnsw_index(p.arrays, p.stored, params, p.list, 3, {});
    index->set_search_params(qen::json::parse(R"({"ef": 50})"));
    for (const std::size_t row : {3U, 14U, 27U}) {
        EXPECT_EQ(rows_of(wait(index->search_knn(row_array(p.data, p.d, row), 1, mapping()))).back(),
                  static_cast<long long>(row));
    }
    const auto filtered = rows_of(wait(index->search_knn(row_array(p.data, p.d, 14), 5, mapping::make_list({25, 2, -1, 14}))));
    EXPECT_EQ(std::set<long long>(filtered.begin(), filtered.end()), (std::set<long long>{2, 14, 25}));
    EXPECT_EQ(rows_of(wait(index->search_knn(row_array(p.data, p.d, 14), 0, mapping()))).size(), 0U);
    EXPECT_THROW(wait(index->search_knn(nd::array(), 1, mapping())), nd::invalid_operation);
    try {
        index->serialize();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Hnsw will not have save index.");
    }

    // Far more partitioned searches than workers at once: each queues its partition tasks and
    // merges in a continuation, so all complete.
    std::vector<async::promise<velari_core::query_result>> searches;
    for (std::size_t i = 0; i < 64; ++i) {
        searches.push_back(index->search_knn(row_array(p.data, p.d, i % 30), 1, mapping()));
    }
    for (std::size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(rows_of(wait(std::move(searches[i]))).back(), static_cast<long long>(i % 30));
    }
}

// Built from changes naming only the second partition: its rows keep its own offset.
TEST_F(hnsw_index_test, partition_built_from_changes_keeps_its_own_rows) {
    three_partitions p;
    vdb::index_params params;
    params.distance = 1;
    params.m = 8;
    params.ef_construction = 50;
    std::vector<vdb::impl::partition_update> changes(2);
    changes[0].name = "b";
    changes[0].rows = {12};
    changes[1].name = "solo";
    changes[1].rows = {30};
    const auto solo = slice(p.data, p.d, 7, 8);
    testing::internal::CaptureStdout();
    auto index = vdb::build_partitioned_hnsw_index({p.arrays[1], as_array(solo, p.d)}, p.stored, params, p.list, 3, changes);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("Creating Index with distance metrics :: L2Norm\nsolo 0% Complete\n100% Complete\nIndex Creation Complete in 0 seconds\nDONE\n", 0), 0U) << printed;
    auto& hnsw = dynamic_cast<vdb::hnsw_index&>(*index);
    const auto list = hnsw.partition_list();
    ASSERT_EQ(list.size(), 4U);
    EXPECT_EQ(list[1].end, 20);  // rows before the end do not grow it
    EXPECT_EQ(list[3].name, "solo");
    EXPECT_EQ(list[3].start, 30);
    EXPECT_EQ(list[3].end, 31);

    index->set_search_params(qen::json::parse(R"({"ef": 50})"));
    EXPECT_EQ(rows_of(wait(index->search_knn(row_array(p.data, p.d, 14), 1, mapping()))).back(), 14);
    EXPECT_EQ(rows_of(wait(index->search_knn(row_array(p.data, p.d, 7), 1, mapping()))).back(), 30);
    const auto filtered = rows_of(wait(index->search_knn(row_array(p.data, p.d, 14), 3, mapping::make_list({14, 3, 30}))));
    EXPECT_EQ(std::set<long long>(filtered.begin(), filtered.end()), (std::set<long long>{14, 30}));
    // The synchronous graph search agrees.
    const auto graph = hnsw.graph();
    const auto row14 = slice(p.data, p.d, 14, 15);
    EXPECT_EQ(velari_test::nearest_first(graph->search(row14.data(), 1, nullptr)).at(0).second, 14);

    // Removing converts the changed partition; then the index can be saved.
    testing::internal::CaptureStdout();
    index->remove({12});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(hnsw.partition_list()[1].end, 20 - 1);
    EXPECT_FALSE(index->serialize().empty());
    const auto after = rows_of(wait(index->search_knn(row_array(p.data, p.d, 12), 5, mapping())));
    EXPECT_EQ(std::count(after.begin(), after.end(), 12), 0);
}

// A failing partition search fails the whole search with its own exception.
TEST_F(hnsw_index_test, partitioned_graph_merges_ties_and_surfaces_failures) {
    struct fixed final : vdb::impl::ihnsw<float> {
        std::vector<std::pair<float, long long>> answer;
        bool fail = false;
        void set_ef(std::uint64_t) override {}
        const float* vector_data(std::uint32_t) const override { return nullptr; }
        std::uint64_t capacity() const override { return 0; }
        const std::uint8_t* base_links(std::uint32_t) const override { return nullptr; }
        const std::uint8_t* upper_links(std::uint32_t, int) const override { return nullptr; }
        const std::uint8_t* links(std::uint32_t, int) const override { return nullptr; }
        bool is_deleted(std::uint32_t) const override { return false; }
        std::uint16_t link_count(const std::uint8_t*) const override { return 0; }
        long long label_of(std::uint32_t) const override { return 0; }
        std::uint64_t size() const override { return 0; }
        void save(std::ostream&) const override {}
        vdb::impl::search_result search(const float*, std::size_t, const vdb::filter_function*) const override {
            if (fail) throw vdb::hnsw_error("partition broke");
            return vdb::impl::search_result(std::less<std::pair<float, long long>>(), std::vector<std::pair<float, long long>>(answer));
        }
    };
    auto first = std::make_shared<fixed>();
    first->answer = {{1.0F, 3}, {2.0F, 4}};
    auto second = std::make_shared<fixed>();
    second->answer = {{1.0F, 3}, {0.5F, 9}};
    vdb::impl::partitioned_hnsw<float> graph({first, second}, {{"x", 0, 100}, {"y", 100, 200}}, {});
    const float q = 0;
    EXPECT_EQ(velari_test::nearest_first(graph.search(&q, 3, nullptr)),
              (std::vector<std::pair<float, long long>>{{0.5F, 109}, {1.0F, 3}, {1.0F, 103}}));
    EXPECT_EQ(velari_test::nearest_first(graph.search(&q, 2, nullptr)),
              (std::vector<std::pair<float, long long>>{{0.5F, 109}, {1.0F, 3}}));
    EXPECT_TRUE(graph.search(&q, 0, nullptr).empty());
    EXPECT_THROW(graph.size(), std::runtime_error);
    second->fail = true;
    try {
        graph.search(&q, 3, nullptr);
        ADD_FAILURE();
    } catch (const vdb::hnsw_error& e) {
        EXPECT_STREQ(e.what(), "partition broke");
    }
    std::ostringstream out;
    vdb::impl::partitioned_hnsw<float>({}, {}, {}).save(out);
    EXPECT_EQ(out.str(), std::string(8, '\0'));
}

}  // namespace
