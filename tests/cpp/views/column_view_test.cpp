#include "memory_column.hpp"
#include "views/chained.hpp"
#include "views/dataset_view.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using heimdall::row_mapping;
using velari_test::memory_column;
using velari_test::row_values;
using velari_test::wait;

using velari_test::out_of_range_text;
TEST(NormalizeIndex, OneIndexAndRanges) {
    EXPECT_EQ(heimdall::normalize_index(-1, 10), 9);
    EXPECT_EQ(heimdall::normalize_index(0, 10), 0);
    EXPECT_EQ(out_of_range_text([] { heimdall::normalize_index(10, 10); }),
              "Index 10 is out of range. Allowed range is from -10 to 9.");
    EXPECT_EQ(out_of_range_text([] { heimdall::normalize_index(-11, 10); }),
              "Index -11 is out of range. Allowed range is from -10 to 9.");

    struct range_case {
        std::int64_t b, e, want_b, want_e;
    };
    for (const auto& c : std::vector<range_case>{{0, -1, 0, 10}, {-1, 3, 3, 10}, {7, 2, 2, 7}, {-11, 10, 0, 10}}) {
        EXPECT_EQ(heimdall::normalize_range(c.b, c.e, 10), std::make_pair(c.want_b, c.want_e)) << c.b << " " << c.e;
    }
    EXPECT_EQ(out_of_range_text([] { heimdall::normalize_range(0, 12, 10); }),
              "Index 12 is out of range. Allowed range is from -11 to 10.");
    const auto big = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(heimdall::normalize_range(0, big - 1, big), std::make_pair(std::int64_t{0}, big - 1));
}

TEST(ColumnRequest, MappingKindsPickRangeOrRowRequests) {
    auto column = memory_column::counting("x", 10);
    EXPECT_EQ(row_values(wait(heimdall::column_view::request(*column, row_mapping::make_trivial(10)))).size(), 10u);
    EXPECT_EQ(out_of_range_text([&] { heimdall::column_view::request(*column, row_mapping::make_trivial(11)); }),
              "Index 11 is out of range. Allowed range is from -11 to 10.");
    // A step-1 slice is one range request, ordered.
    wait(heimdall::column_view::request(*column, row_mapping::make_slice(2, 6, 1)));
    EXPECT_EQ(column->calls, (std::vector<std::string>{"range 0 10", "range 2 6"}));

    column->calls.clear();
    const auto picked = wait(heimdall::column_view::request(*column, row_mapping::make_list({4, -1, 4})));
    EXPECT_EQ(row_values(picked), (std::vector<std::int64_t>{4, 9, 4}));
    EXPECT_EQ(column->calls, (std::vector<std::string>{"sample 4", "sample 9", "sample 4"}));

    // An index outside the column throws before any request; an empty list asks for nothing.
    column->calls.clear();
    EXPECT_EQ(out_of_range_text([&] { heimdall::column_view::request(*column, row_mapping::make_list({10, 1})); }),
              "Index 10 is out of range. Allowed range is from -10 to 9.");
    EXPECT_EQ(wait(heimdall::column_view::request(*column, row_mapping::make_list({}))).size(), 0);
    EXPECT_TRUE(column->calls.empty());

    const auto bytes = wait(heimdall::column_view::request_rows_bytes(*column, row_mapping::make_list({3, 1})));
    EXPECT_EQ(row_values(bytes), (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(column->calls, (std::vector<std::string>{"bytes 3", "bytes 1"}));
}

TEST(ColumnRequest, PublicFormsNormaliseFirst) {
    auto column = memory_column::counting("x", 10);
    EXPECT_EQ(wait(column->request_sample(-1)).value<std::int64_t>(0), 9);
    wait(column->request_range(0, -1));
    wait(column->request_range(8, 3));
    EXPECT_EQ(column->calls, (std::vector<std::string>{"sample 9", "range 0 10", "range 3 8"}));
    EXPECT_EQ(out_of_range_text([&] { column->request_bytes(10); }),
              "Index 10 is out of range. Allowed range is from -10 to 9.");
}

TEST(ColumnDefaults, SizeEstimateAndUnimplementedLinks) {
    auto column = memory_column::counting("x", 10);
    column->dtype_ = nd::dtype::float32;
    column->min_shape_ = qen::shape{2, 3};
    column->max_shape_ = qen::shape{4, 5};
    EXPECT_EQ(column->nbytes(), 720);  // 4 x 6 x floor(20 / 6) x 10
    column->min_shape_ = qen::shape{0, 3};
    EXPECT_EQ(column->nbytes(), 40);
    column->dtype_ = nd::dtype::str;
    EXPECT_EQ(column->nbytes(), 10);
    EXPECT_EQ(column->htype(), base::htype::generic);

    auto expect_runtime_error = [](auto f, const std::string& text) {
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    expect_runtime_error([&] { column->creds_key(); }, "creds_key is not implemented.");
    expect_runtime_error([&] { column->links_info()->request_links_info(0, {}); }, "request_links_info is not implemented.");
    expect_runtime_error([&] { column->links_info()->request_full_links_info({}); },
                         "request_links_info_range is not implemented.");
    EXPECT_EQ(out_of_range_text([&] { column->links_info()->request_links_info(10, {}); }),
              "Index 10 is out of range. Allowed range is from -10 to 9.");
}

TEST(DatasetView, SizeSchemaAndDefinitionLookups) {
    auto empty = heimdall_common::create_dataset({});
    EXPECT_EQ(empty->size(), 0);
    EXPECT_TRUE(empty->schema()->columns.empty());

    auto view = heimdall_common::create_dataset(
        {memory_column::counting("a", 5), memory_column::counting("b", 9), memory_column::counting("c", 7)});
    EXPECT_EQ(view->size(), 9);
    const auto schema = view->schema();
    ASSERT_EQ(schema->columns.size(), 3u);
    EXPECT_EQ(schema->columns[1].name, "b");
    EXPECT_FALSE(schema->columns[1].default_value.has_value());

    EXPECT_EQ(heimdall::find_column_definition(schema->columns, "c").name, "c");
    try {
        heimdall::find_column_definition(schema->columns, "C");
        ADD_FAILURE();
    } catch (const heimdall::column_does_not_exist& e) {
        EXPECT_STREQ(e.what(), "Column 'C' does not exist");
    }
    EXPECT_EQ(heimdall::find_column_definition(schema->columns, 0).name, "a");
    EXPECT_THROW(heimdall::find_column_definition(schema->columns, 4), heimdall::column_does_not_exist);
}

TEST(ChainedDataset, SerialiseKeepsQueriesOldestFirst) {
    auto base = heimdall_common::make_chained_dataset_view(nullptr, {});
    EXPECT_EQ(base->serialize().serialize(), "{}");
    base->query_string = "select a";
    auto middle = heimdall_common::make_chained_dataset_view(base, {});
    auto top = heimdall_common::make_chained_dataset_view(middle, {});
    top->query_string = "select b";
    EXPECT_EQ(top->serialize().serialize(),
              R"([{"query_string":"select a","type":"chained_dataset_view"},)"
              R"({"query_string":"select b","type":"chained_dataset_view"}])");

    auto multiple = std::make_shared<heimdall_common::multiple_chained_dataset>(
        std::vector<std::shared_ptr<heimdall::dataset_view>>{}, std::vector<std::shared_ptr<heimdall::column_view>>{});
    EXPECT_EQ(multiple->serialize().serialize(), "{}");
    multiple->sources = {heimdall_common::create_dataset({}), base};
    EXPECT_EQ(multiple->serialize().serialize(),
              R"([{},[{"query_string":"select a","type":"chained_dataset_view"}]])");
    auto over_multiple = heimdall_common::make_chained_dataset_view(multiple, {});
    EXPECT_EQ(over_multiple->serialize().serialize(),
              R"([[{"query_string":"select a","type":"chained_dataset_view"}]])");
    multiple->query_string = "select c";
    EXPECT_EQ(multiple->serialize().serialize(), R"([{"query_string":"select c","type":"multiple_chained_dataset"}])");

    // A multiple chained dataset is expanded when visited, not when met under a chained view.
    EXPECT_EQ(heimdall_common::original_dataset_view_over_chain(over_multiple),
              (std::vector<std::shared_ptr<heimdall::dataset_view>>{multiple}));
    const auto origins = heimdall_common::original_dataset_view_over_chain(multiple);
    ASSERT_EQ(origins.size(), 2u);
    EXPECT_EQ(origins[0], multiple->sources[0]);
    EXPECT_EQ(origins[1], nullptr);  // base has no source
    const auto plain = heimdall_common::create_dataset({});
    EXPECT_EQ(heimdall_common::original_dataset_view_over_chain(plain), std::vector{plain});

    auto column = memory_column::counting("x", 3);
    auto chained = heimdall_common::make_chained_dataset_view(nullptr, {column});
    EXPECT_EQ(chained->columns_count(), 1);
    EXPECT_EQ(&chained->column(0), column.get());
}

}  // namespace
