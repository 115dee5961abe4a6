#include "memory_column.hpp"
#include "views/exception.hpp"
#include "views/group.hpp"
#include "views/ungroup.hpp"

#include <gtest/gtest.h>

namespace {

using heimdall_common::impl::group_tensor;
using heimdall_common::impl::make_sequence_tensor;
using heimdall_common::impl::make_spatial_tensor;
using velari_test::memory_column;
using velari_test::row_values;
using velari_test::wait;

using lengths_t = std::vector<std::int64_t>;

std::vector<std::int64_t> column_values(heimdall::dataset_view& view, int c) {
    return row_values(wait(view.column(c).request_full({})));
}

std::vector<std::string> column_names(const heimdall::dataset_view& view) {
    std::vector<std::string> names;
    for (int c = 0; c < view.columns_count(); ++c) {
        names.push_back(view.column(c).name());
    }
    return names;
}

const lengths_t& lengths_of(const heimdall::column_view& column) {
    return dynamic_cast<const group_tensor&>(column).lengths();
}

// A grouped dataset: "label" (one value per group, 10 * group), the sequence column "frames" and
// the spatial column "points" over the items 0, 1, 2, ...
std::shared_ptr<heimdall::dataset_view> grouped_view(const lengths_t& lengths) {
    std::int64_t items = 0;
    for (const auto l : lengths) {
        items += l;
    }
    std::vector<nd::array> labels;
    for (std::size_t g = 0; g < lengths.size(); ++g) {
        labels.push_back(nd::array::scalar<std::int64_t>(10 * static_cast<std::int64_t>(g)));
    }
    return heimdall_common::create_dataset({std::make_shared<memory_column>("label", std::move(labels)),
                                            make_sequence_tensor(*memory_column::counting("frames", items), lengths),
                                            make_spatial_tensor(*memory_column::counting("points", items), lengths)});
}

std::string ungroup_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const heimdall_common::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(UngroupByAxis, OneRowPerItemWithItsPosition) {
    auto view = grouped_view({2, 3});
    auto flat = heimdall_common::ungroup_by_axis(view);
    EXPECT_EQ(column_names(*flat), (std::vector<std::string>{"frames", "points", "label", "frame_number"}));
    EXPECT_EQ(flat->size(), 5);
    EXPECT_EQ(column_values(*flat, 0), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(column_values(*flat, 1), (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(column_values(*flat, 2), (std::vector<std::int64_t>{0, 0, 10, 10, 10}));
    EXPECT_EQ(column_values(*flat, 3), (std::vector<std::int64_t>{0, 1, 0, 1, 2}));
    EXPECT_EQ(flat->column(3).type(), velari_core::type::generic(nd::type::scalar(nd::dtype::int64)));
    // The view derives from the grouped one and describes itself as it does.
    EXPECT_EQ(heimdall_common::original_dataset_view_over_chain(flat),
              (std::vector<std::shared_ptr<heimdall::dataset_view>>{view}));
    EXPECT_EQ(flat->serialize(), qen::json::object());

    // Empty groups give no rows.
    auto sparse = heimdall_common::ungroup_by_axis(grouped_view({0, 2, 0}));
    EXPECT_EQ(sparse->size(), 2);
    EXPECT_EQ(column_values(*sparse, 2), (std::vector<std::int64_t>{10, 10}));
    EXPECT_EQ(column_values(*sparse, 3), (std::vector<std::int64_t>{0, 1}));
}

TEST(UngroupByAxis, WithoutGroupColumnsThereAreNoItemRows) {
    auto view = heimdall_common::create_dataset({memory_column::counting("a", 3)});
    auto flat = heimdall_common::ungroup_by_axis(view);
    EXPECT_EQ(column_names(*flat), (std::vector<std::string>{"a", "frame_number"}));
    EXPECT_EQ(flat->size(), 0);
    EXPECT_EQ(flat->column(0).size(), 0);
}

TEST(UngroupSplit, ByNumberCutsEveryGroup) {
    struct split_case {
        lengths_t groups;
        std::int64_t count;
        lengths_t expected;
    };
    const std::vector<split_case> cases{
        {{10}, 3, {3, 3, 4}},
        {{2}, 3, {0, 0, 2}},
        {{10, 2}, 2, {5, 5, 1, 1}},
        {{6, 0}, 3, {2, 2, 2, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        auto split = heimdall_common::split_by_number(grouped_view(c.groups), c.count);
        // Non-group columns are dropped; both group columns keep their kind.
        ASSERT_EQ(column_names(*split), (std::vector<std::string>{"frames", "points"}));
        EXPECT_EQ(lengths_of(split->column(0)), c.expected);
        EXPECT_EQ(lengths_of(split->column(1)), c.expected);
        EXPECT_TRUE(split->column(0).is_sequence());
        EXPECT_FALSE(split->column(1).is_sequence());
    }
    auto split = heimdall_common::split_by_number(grouped_view({3, 4}), 2);
    EXPECT_EQ(split->size(), 4);
    const nd::array groups = wait(split->column(0).request_full({}));
    EXPECT_EQ(row_values(groups[1]), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(row_values(groups[3]), (std::vector<std::int64_t>{5, 6}));

    auto view = grouped_view({4});
    EXPECT_EQ(heimdall_common::split_by_number(view, 1), view);
}

TEST(UngroupSplit, ByLengthsCutsWhileTheyFit) {
    struct split_case {
        lengths_t groups;
        std::vector<long long> parts;
        lengths_t expected;
    };
    const std::vector<split_case> cases{
        {{10}, {3, 4}, {3, 4, 3}},
        {{5}, {3, 4}, {3, 2}},
        {{10}, {3, 7}, {3, 7}},
        {{3}, {5}, {3}},
        {{10, 5}, {3, 4}, {3, 4, 3, 3, 2}},
        {{4}, {0, 2}, {0, 2, 2}},
    };
    for (const auto& c : cases) {
        auto split = heimdall_common::split_by_lengths(grouped_view(c.groups), c.parts);
        ASSERT_EQ(split->columns_count(), 2);
        EXPECT_EQ(lengths_of(split->column(0)), c.expected);
        EXPECT_EQ(lengths_of(split->column(1)), c.expected);
    }
    auto split = heimdall_common::split_by_lengths(grouped_view({5}), {3});
    const nd::array groups = wait(split->column(1).request_full({}));
    EXPECT_EQ(row_values(groups[1]), (std::vector<std::int64_t>{3, 4}));
}

TEST(UngroupSplit, RefusesWhatCannotBeSplit) {
    auto grouped = grouped_view({4});
    auto plain = heimdall_common::create_dataset({memory_column::counting("a", 3)});
    auto empty = heimdall_common::create_dataset({});
    struct error_case {
        std::function<void()> call;
        std::string text;
    };
    const std::vector<error_case> cases{
        {[&] { heimdall_common::split_by_number(grouped, 0); }, "Split should be positive number."},
        {[&] { heimdall_common::split_by_number(grouped, -2); }, "Split should be positive number."},
        {[&] { heimdall_common::split_by_number(empty, 0); }, "Split should be positive number."},
        {[&] { heimdall_common::split_by_number(plain, 2); }, "The source dataset is not a group."},
        {[&] { heimdall_common::split_by_lengths(grouped, {}); }, "Lengths array should not be empty."},
        {[&] { heimdall_common::split_by_lengths(empty, {}); }, "Lengths array should not be empty."},
        {[&] { heimdall_common::split_by_lengths(plain, {2}); }, "The source dataset is not a group."},
        {[&] { heimdall_common::split_by_lengths(grouped, {2, -1}); },
         "Lengths array should not hold the negative length -1."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ungroup_error(c.call), c.text);
    }
    // A dataset without columns passes through.
    EXPECT_EQ(heimdall_common::split_by_number(empty, 3), empty);
    EXPECT_EQ(heimdall_common::split_by_lengths(empty, {3}), empty);
}

}  // namespace
