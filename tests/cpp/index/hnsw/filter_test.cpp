#include "index/hnsw/filter.hpp"

#include <gtest/gtest.h>

namespace {

using mapping = qen::index_mapping_t<long long>;

std::vector<long long> accepted(const vdb::filter_function& f, long long from, long long to) {
    std::vector<long long> out;
    for (long long label = from; label < to; ++label) {
        if (f(label)) out.push_back(label);
    }
    return out;
}

TEST(hnsw_filter_test, membership_over_every_kind_of_mapping) {
    EXPECT_TRUE(accepted(vdb::pre_conditional_filter(mapping()), -5, 50).empty());
    const vdb::pre_conditional_filter duplicates(mapping::make_list({7, 3, 7, -2, 1LL << 40}));
    EXPECT_EQ(accepted(duplicates, -5, 20), (std::vector<long long>{-2, 3, 7}));
    EXPECT_TRUE(duplicates(1LL << 40));
    EXPECT_FALSE(duplicates((1LL << 40) + 1));
    const vdb::pre_conditional_filter merged(
        mapping::make_merged({mapping::make_slice(10, 20, 5), mapping::make_single_index(2), mapping::make_trivial(1)}));
    EXPECT_EQ(accepted(merged, -5, 30), (std::vector<long long>{0, 2, 10, 15}));
    vdb::partitioned_pre_conditional_filter split;
    EXPECT_TRUE(split(-100));
}

TEST(hnsw_filter_test, split_into_partition_local_labels) {
    struct split_case {
        std::vector<long long> indices;
        std::vector<std::vector<long long>> local;
    };
    const split_case cases[] = {
        {{5, 12, 3, 12}, {{5, 3}, {2, 2}}},
        {{-1, 25, 40}, {{}, {}}},
        {{19, 0}, {{0}, {9}}},
    };
    const std::vector<std::pair<long long, long long>> ranges = {{0, 10}, {10, 20}};
    for (const auto& c : cases) {
        const vdb::pre_conditional_filter filter(mapping::make_list(c.indices));
        const auto split = vdb::impl::split_filter(filter, ranges);
        ASSERT_EQ(split->filters.size(), 2U);
        for (std::size_t p = 0; p < 2; ++p) {
            const auto& local = dynamic_cast<const vdb::pre_conditional_filter&>(*split->filters[p]);
            EXPECT_EQ(local.mapping().to_vector(), c.local[p]);
            if (c.local[p].empty()) EXPECT_TRUE(local.mapping().is_empty_kind());
        }
    }
}

}  // namespace
