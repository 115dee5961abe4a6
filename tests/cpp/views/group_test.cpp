#include "format/types/exception.hpp"
#include "memory_column.hpp"
#include "views/exception.hpp"
#include "views/filtered.hpp"
#include "views/group.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using heimdall::row_mapping;
using heimdall_common::impl::group_tensor;
using heimdall_common::impl::make_sequence_tensor;
using heimdall_common::impl::make_spatial_tensor;
using velari_test::memory_column;
using velari_test::out_of_range_text;
using velari_test::row_values;
using velari_test::wait;

using groups_values = std::vector<std::vector<std::int64_t>>;

// The items of every group of a range read.
groups_values group_values(const nd::array& groups) {
    groups_values out;
    for (std::int64_t g = 0; g < groups.size(); ++g) {
        out.push_back(row_values(groups[g]));
    }
    return out;
}

template <class E, class F>
std::string error_text(F f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

const group_tensor& as_group(const heimdall::column_view& column) {
    return dynamic_cast<const group_tensor&>(column);
}

TEST(GroupColumn, ReadsGroupsThroughOneSourceRequest) {
    auto source = memory_column::counting("x", 5);
    auto column = make_sequence_tensor(*source, {2, 0, 3});
    EXPECT_EQ(column->size(), 3);
    EXPECT_EQ(column->name(), "x");
    EXPECT_TRUE(column->is_sequence());
    EXPECT_EQ(column->sequence_length(2), 3);
    EXPECT_EQ(as_group(*column).offsets(), (std::vector<std::int64_t>{0, 2, 2}));

    EXPECT_EQ(row_values(wait(column->request_sample(0))), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(row_values(wait(column->request_sample(-2))), (std::vector<std::int64_t>{}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"range 0 2", "range 2 2"}));

    source->calls.clear();
    const nd::array groups = wait(column->request_full({}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"range 0 5"}));
    EXPECT_EQ(groups.shape(), qen::shape{3});
    EXPECT_TRUE(groups.is_dynamic());
    EXPECT_EQ(groups.dtype(), nd::dtype::int64);
    EXPECT_EQ(groups.ndim(), 1 + groups[0].ndim());
    EXPECT_EQ(group_values(groups), (groups_values{{0, 1}, {}, {2, 3, 4}}));
    EXPECT_EQ(groups[1].shape(), qen::shape{0});
    EXPECT_EQ(groups[2][1].value<std::int64_t>(0), 3);
    // Flat element reads take the first element of each group.
    EXPECT_EQ(groups.value<std::int64_t>(2), 2);

    // A range of groups counts its items from the first group it covers.
    EXPECT_EQ(group_values(wait(column->request_range(1, 3))), (groups_values{{}, {2, 3, 4}}));
    source->calls.clear();
    EXPECT_TRUE(wait(column->request_range_(1, 1, {})).is_null());
    EXPECT_TRUE(source->calls.empty());
    EXPECT_EQ(wait(column->request_range_shape_(1, 1, {})).shape(), qen::shape{0});
    EXPECT_EQ(wait(column->request_range_shape_(3, 3, {})).shape(), qen::shape{0});
    EXPECT_EQ(source->calls, (std::vector<std::string>{"shapes 2 2", "shapes 5 5"}));
}

TEST(GroupColumn, ShapesAndBytesFollowTheGroups) {
    auto source = memory_column::counting("x", 5);
    source->min_shape_ = qen::shape{2};
    source->max_shape_ = qen::shape{4};
    auto column = make_spatial_tensor(*source, {2, 0, 3});
    EXPECT_EQ(column->min_shape(), (qen::shape{0, 2}));
    EXPECT_EQ(column->max_shape(), (qen::shape{3, 4}));
    EXPECT_FALSE(column->is_sequence());
    EXPECT_EQ(column->sequence_length(0), 2);

    auto empty = make_sequence_tensor(*source, {});
    EXPECT_EQ(empty->size(), 0);
    EXPECT_EQ(empty->max_shape(), (qen::shape{0, 4}));
    EXPECT_EQ(empty->min_shape(), (qen::shape{std::numeric_limits<std::int64_t>::max(), 2}));

    EXPECT_EQ(row_values(wait(column->request_sample_shape(2))), (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_EQ(group_values(wait(column->request_full_shape({}))), (groups_values{{0, 1}, {}, {2, 3, 4}}));
    EXPECT_EQ(row_values(wait(column->request_bytes(2))), (std::vector<std::int64_t>{2, 3, 4}));
    const nd::array bytes = wait(column->request_full_bytes({}));
    EXPECT_EQ(group_values(bytes), (groups_values{{0, 1}, {}, {2, 3, 4}}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"shapes 2 5", "shapes 0 5", "byte range 2 5", "byte range 0 5"}));
}

TEST(GroupColumn, SubscriptPicksOneItemOfAGroup) {
    auto source = memory_column::counting("x", 5);
    auto column = make_sequence_tensor(*source, {2, 0, 3});
    const auto single = nd::slice_spec::single;
    struct item_case {
        std::int64_t group;
        nd::subscript_list subscript;
        std::string call;  // the source request, or the error text
    };
    const std::string subrange = "Requesting sequence subrange is not supported";
    const std::vector<item_case> cases{
        {2, {single(1)}, "sample 3 with 0 items"},
        {2, {single(-1)}, "sample 4 with 0 items"},
        {2, {single(0), single(7), nd::slice_spec{}}, "sample 2 with 2 items"},
        {2, {nd::slice_spec{1, 2, 1}}, "sample 3 with 0 items"},
        {0, {row_mapping::make_list({1})}, "sample 1 with 0 items"},
        {2, {nd::slice_spec{0, 2, 1}}, subrange},
        {2, {nd::slice_spec{}}, subrange},
        {2, {nd::slice_spec{2, 2, 1}}, subrange},
        {1, {single(0)}, "Index 0 is out of range. Allowed range is from 0 to -1."},
        {0, {single(2)}, "Index 2 is out of range. Allowed range is from -2 to 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        source->calls.clear();
        try {
            wait(column->request_sample_(c.group, c.subscript, {}));
            ASSERT_EQ(source->calls.size(), 1u);
            EXPECT_EQ(source->calls[0], c.call);
        } catch (const heimdall_common::exception& e) {
            EXPECT_EQ(e.what(), c.call);
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(e.what(), c.call);
        }
    }
    source->calls.clear();
    EXPECT_EQ(row_values(wait(column->request_sample_(0, nd::subscript_list{}, {}))), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"range 0 2"}));

    std::vector<std::int64_t> within{0};
    EXPECT_EQ(error_text<heimdall_common::exception>([&] { column->request_sample_(0, within, {}); }),
              "Not implemented");
    EXPECT_EQ(error_text<heimdall_common::exception>([&] { column->request_sample_(0, 1, 2, 3, {}); }),
              "Not implemented");
}

TEST(GroupColumn, TypesOfSequenceAndSpatialColumns) {
    auto source = memory_column::counting("x", 4);
    source->type_ = velari_core::type::generic(nd::type::with_shape(nd::dtype::float32, qen::shape{3, 2}));
    const auto sequence = make_sequence_tensor(*source, {4})->type();
    ASSERT_TRUE(sequence.is_sequence());
    EXPECT_EQ(*sequence.as<velari_core::sequence_type>().element, *source->type_);
    EXPECT_EQ(make_spatial_tensor(*source, {4})->type(),
              velari_core::type::generic(nd::type::with_shape(nd::dtype::float32, qen::shape{-1, -1, -1})));

    source->type_ = velari_core::type::generic(nd::type(nd::dtype::uint8));
    EXPECT_EQ(make_spatial_tensor(*source, {4})->type(), velari_core::type::generic(nd::type(nd::dtype::uint8)));

    // A sequence over a sequence column can be made, but has no type.
    auto nested = make_sequence_tensor(*make_sequence_tensor(*source, {2, 2}), {1, 1});
    EXPECT_EQ(error_text<velari_core::invalid_sequence_of_sequence>([&] { nested->type(); }),
              "A sequence of sequence is not allowed");
}

TEST(GroupColumn, RefusesBadGroups) {
    auto source = memory_column::counting("x", 5);
    EXPECT_EQ(error_text<heimdall_common::exception>([&] { make_sequence_tensor(*source, {2, -1}); }),
              "A group can't have the negative length -1.");
    memory_column unowned("y", {});
    EXPECT_THROW(make_spatial_tensor(unowned, {1}), std::bad_weak_ptr);

    // Groups that run past the source's rows fail at the request.
    auto column = make_sequence_tensor(*source, {3, 4});
    EXPECT_EQ(out_of_range_text([&] { column->request_sample(1); }),
              "Index 7 is out of range. Allowed range is from -6 to 5.");
    EXPECT_EQ(out_of_range_text([&] { column->request_range(0, 2); }),
              "Index 7 is out of range. Allowed range is from -6 to 5.");
}

// A source whose range reads wait until the test completes them.
class held_column final : public memory_column {
public:
    using memory_column::memory_column;
    std::vector<async::producer<nd::array>> held;

    async::promise<nd::array> request_range_(std::int64_t, std::int64_t, heimdall::fetch_options) override {
        auto [promise, producer] = async::make_pending_promise<nd::array>();
        held.push_back(std::move(producer));
        return std::move(promise);
    }
};

TEST(GroupColumn, PendingRangeReadsOutliveTheColumnAndPassErrorsOn) {
    auto source = std::make_shared<held_column>("x", std::vector<nd::array>(5, nd::array::scalar<std::int64_t>(0)));
    auto column = make_sequence_tensor(*source, {2, 3});
    auto done = column->request_range_(0, 2, {});
    auto failed = column->request_range_(1, 2, {});
    column.reset();
    ASSERT_EQ(source->held.size(), 2u);
    std::vector<nd::array> items;
    for (std::int64_t k = 0; k < 5; ++k) {
        items.push_back(nd::array::scalar<std::int64_t>(k));
    }
    source->held[0].set_value(nd::make_dynamic_array(std::move(items)));
    EXPECT_EQ(group_values(wait(std::move(done))), (groups_values{{0, 1}, {2, 3, 4}}));
    source->held[1].set_exception(std::make_exception_ptr(heimdall::invalid_operation("storage went away")));
    EXPECT_EQ(error_text<heimdall::invalid_operation>([&] { wait(std::move(failed)); }),
              "Invalid operation - storage went away");
}

TEST(FilteredGroupColumn, SelectsWholeGroups) {
    auto source = memory_column::counting("x", 5);
    auto column = make_sequence_tensor(*source, {2, 0, 3});
    auto filtered = heimdall_common::make_filtered_column(*column, row_mapping::make_list({2, 1, 0, 2}));
    const auto& grouped = as_group(*filtered);
    EXPECT_TRUE(filtered->is_sequence());
    EXPECT_EQ(grouped.lengths(), (std::vector<std::int64_t>{3, 0, 2, 3}));
    EXPECT_EQ(group_values(wait(filtered->request_full({}))), (groups_values{{2, 3, 4}, {}, {0, 1}, {2, 3, 4}}));

    // The items are one filtered column over the original items, however often it is filtered.
    auto again = heimdall_common::make_filtered_column(*filtered, row_mapping::make_single_index(2));
    const auto& regrouped = as_group(*again);
    EXPECT_EQ(regrouped.lengths(), (std::vector<std::int64_t>{2}));
    const auto* items = dynamic_cast<const heimdall_common::impl::filtered_tensor*>(regrouped.source().get());
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->source().get(), source.get());
    EXPECT_EQ(group_values(wait(again->request_full({}))), (groups_values{{0, 1}}));

    auto spatial = heimdall_common::make_filtered_column(*make_spatial_tensor(*source, {2, 3}),
                                                         row_mapping::make_slice(1, 2, 1));
    EXPECT_FALSE(spatial->is_sequence());
    EXPECT_EQ(group_values(wait(spatial->request_full({}))), (groups_values{{2, 3, 4}}));

    // No group selected: no items.
    auto none = heimdall_common::make_filtered_column(*column, row_mapping());
    EXPECT_EQ(none->size(), 0);
    EXPECT_EQ(as_group(*none).source()->size(), 0);

    // Group numbers are checked; the missing-row marker is no group.
    EXPECT_EQ(out_of_range_text([&] { heimdall_common::make_filtered_column(*column, row_mapping::make_list({0, 3})); }),
              "Index 3 is out of range. Allowed range is from -3 to 2.");
}

TEST(FilteredGroupColumn, FilteredDatasetKeepsGroupsAndRows) {
    auto items = memory_column::counting("frames", 5);
    auto labels = memory_column::counting("label", 3);
    auto view = heimdall_common::create_dataset({make_sequence_tensor(*items, {2, 0, 3}), labels});
    auto filtered = heimdall_common::create_filtered_dataset(view, row_mapping::make_list({2, 0}));
    EXPECT_EQ(filtered->size(), 2);
    EXPECT_EQ(group_values(wait(filtered->column(0).request_full({}))), (groups_values{{2, 3, 4}, {0, 1}}));
    EXPECT_EQ(row_values(wait(filtered->column(1).request_full({}))), (std::vector<std::int64_t>{2, 0}));
}

}  // namespace
