#include "index/clustered/memory_cluster_index.hpp"
#include "index/vdb/exception.hpp"
#include "nd/impl/dense_array.hpp"
#include "../background_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace velari::impl;

class memory_cluster_index_test : public velari_test::background_fixture {
protected:
    static std::shared_ptr<memory_cluster_index> make_index() {
        // Rows 0-3 in one block, rows 4-5 uncovered.
        const std::vector<float> rows = {1, 0, 0, 1, -1, 0, 0, -1};
        auto block = build_cluster_block(rows.data(), 4, 2, 0, 1, 2);
        return std::make_shared<memory_cluster_index>(std::vector<cluster_block>{block},
                                                      std::vector<float>{0.9F, 0.1F, 3, 3}, 4, 2,
                                                      cluster_metric::cosine);
    }
};

nd::array vector_of(std::vector<float> v) {
    const auto n = static_cast<std::int64_t>(v.size());
    return nd::array::from_vector_with_shape(std::move(v), qen::shape{n});
}

TEST_F(memory_cluster_index_test, knn_with_and_without_filter) {
    const auto index = make_index();
    const auto all = wait(index->search_knn(vector_of({1, 0.05F}), 3, {}));
    EXPECT_EQ(all.indices.positions(), (std::vector<std::int64_t>{0, 4, 5}));
    EXPECT_EQ(all.scores.volume(), 3);
    EXPECT_GT(all.scores.value<float>(0), all.scores.value<float>(1));
    const auto some = wait(index->search_knn(vector_of({1, 0.05F}), 3,
                                             qen::index_mapping_t<long long>::make_list({1, 2, 5})));
    EXPECT_EQ(some.indices.positions(), (std::vector<std::int64_t>{5, 1, 2}));
    // A filter of zero rows allows none: zero rows come back, not every row.
    const auto none = wait(index->search_knn(vector_of({1, 0}), 3, qen::index_mapping_t<long long>::make_list({})));
    EXPECT_EQ(none.indices.size(), 0);
    EXPECT_FALSE(none.indices.is_empty_kind());
    EXPECT_EQ(none.scores.volume(), 0);
}

TEST_F(memory_cluster_index_test, refusals_and_bad_queries) {
    const auto index = make_index();
    EXPECT_EQ(index->dimensions(), 2);
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { (void)index->serialize(); }, [&] { index->set_search_params(qen::json()); },
             [&] { (void)index->search_inverted_index({"a"}); }, [&] { index->add({1}); },
             [&] { index->remove({1}); }}) {
        try {
            call();
            ADD_FAILURE() << "no refusal";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Not implemented");
        }
    }
    try {
        wait(index->search_knn(vector_of({1, 0, 0}), 3, {}));
        ADD_FAILURE() << "no failure";
    } catch (const vdb::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: The query must be a vector of 2 float32 values.");
    }
}

}  // namespace
