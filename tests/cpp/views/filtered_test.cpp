#include "memory_column.hpp"
#include "views/filtered.hpp"

#include <gtest/gtest.h>

namespace {

using heimdall::row_mapping;
using heimdall_common::impl::filtered_tensor;
using velari_test::memory_column;
using velari_test::row_values;
using velari_test::wait;

using velari_test::out_of_range_text;
std::shared_ptr<heimdall::column_view> filter(heimdall::column_view& c, std::vector<long long> rows) {
    return heimdall_common::make_filtered_column(c, row_mapping::make_list(std::move(rows)));
}

TEST(FilteredColumn, RangeReadsChooseOneCoveringRangeOrSingleRows) {
    auto source = memory_column::counting("x", 10);
    auto spread = filter(*source, {0, 5, 9});
    EXPECT_EQ(row_values(wait(spread->request_range_(0, 3, {}))), (std::vector<std::int64_t>{0, 5, 9}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"sample 0", "sample 5", "sample 9"}));

    source->calls.clear();
    auto close = filter(*source, {5, 3, 4, 3});
    const auto dense = wait(close->request_range(0, -1));
    EXPECT_EQ(row_values(dense), (std::vector<std::int64_t>{5, 3, 4, 3}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"range 3 6"}));
    EXPECT_TRUE(dense.is_dynamic());
    EXPECT_EQ(dense.shape(), qen::shape{4});

    // Shapes follow the same two paths; empty ranges read nothing.
    source->calls.clear();
    EXPECT_EQ(row_values(wait(close->request_range_shape_(1, 3, {}))), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(row_values(wait(spread->request_range_shape_(0, 3, {}))), (std::vector<std::int64_t>{0, 5, 9}));
    EXPECT_TRUE(wait(close->request_range_(2, 2, {})).is_null());
    EXPECT_TRUE(wait(close->request_range_shape_(2, 2, {})).is_null());
    EXPECT_EQ(source->calls, (std::vector<std::string>{"shapes 3 5", "shape 0", "shape 5", "shape 9"}));

    source->calls.clear();
    EXPECT_EQ(row_values(wait(close->request_full_bytes({}))), (std::vector<std::int64_t>{5, 3, 4, 3}));
    EXPECT_EQ(source->calls, (std::vector<std::string>{"bytes 5", "bytes 3", "bytes 4", "bytes 3"}));
    EXPECT_EQ(close->size(), 4);
    EXPECT_EQ(close->name(), "x");
}

TEST(FilteredColumn, MissingRowMarkerReadsNone) {
    auto source = memory_column::counting("x", 10);
    for (const auto& rows : std::vector<std::vector<long long>>{{8, 10, 9}, {0, 10, 5}, {10}}) {
        auto column = filter(*source, rows);
        const auto values = row_values(wait(column->request_range_(0, column->size(), {})));
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(values[k], rows[k] == 10 ? -1 : rows[k]);
        }
    }
    auto column = filter(*source, {3, 10});
    const auto none = wait(column->request_sample(1));
    EXPECT_TRUE(none.is_none());
    EXPECT_EQ(none.dtype(), nd::dtype::int64);
    EXPECT_TRUE(wait(column->request_sample_shape(1)).is_none());
    // Operations that do not read the marker refuse it.
    const std::string refused = "Index 10 is out of range. Allowed range is from -10 to 9.";
    EXPECT_EQ(out_of_range_text([&] { column->request_bytes(1); }), refused);
    EXPECT_EQ(out_of_range_text([&] { column->request_range_shape_(0, 2, {}); }), refused);
    EXPECT_EQ(out_of_range_text([&] { column->request_range_bytes_(0, 2, {}); }), refused);
    EXPECT_EQ(out_of_range_text([&] { filter(*source, {9, 11})->request_range_(0, 2, {}); }),
              "Index 12 is out of range. Allowed range is from -11 to 10.");
}

TEST(FilteredColumn, MarkerStaysMissingAfterTheSourceGrows) {
    auto source = memory_column::counting("x", 4);
    auto column = filter(*source, {1, 4});
    source->append(nd::array::scalar<std::int64_t>(400));
    EXPECT_TRUE(wait(column->request_sample(1)).is_none());
    EXPECT_EQ(row_values(wait(column->request_range_(0, 2, {}))), (std::vector<std::int64_t>{1, -1}));
    EXPECT_EQ(out_of_range_text([&] { column->request_bytes(1); }),
              "Index 4 is out of range. Allowed range is from -4 to 3.");
    // A filter of the filter keeps the first filter's marker.
    auto again = filter(*column, {1, 0, 2});
    EXPECT_EQ(row_values(wait(again->request_range_(0, 3, {}))), (std::vector<std::int64_t>{-1, 1, -1}));
}

TEST(FilteredColumn, FiltersComposeIntoOneMapping) {
    auto source = memory_column::counting("x", 10);
    auto first = filter(*source, {9, 7, 5, 3});
    auto one = heimdall_common::make_filtered_column(*first, row_mapping::make_single_index(2));
    auto* one_tensor = dynamic_cast<filtered_tensor*>(one.get());
    ASSERT_NE(one_tensor, nullptr);
    EXPECT_EQ(one_tensor->source().get(), source.get());
    EXPECT_EQ(one_tensor->mapping().kind(), qen::index_mapping_kind::single_index);
    EXPECT_EQ(one_tensor->mapping()[0], 5);

    auto chained = filter(*first, {3, 0});
    auto* chained_tensor = dynamic_cast<filtered_tensor*>(chained.get());
    EXPECT_EQ(chained_tensor->source().get(), source.get());
    EXPECT_EQ(chained_tensor->mapping().kind(), qen::index_mapping_kind::chain);
    EXPECT_EQ(row_values(wait(chained->request_range(0, 2))), (std::vector<std::int64_t>{3, 9}));
    EXPECT_THROW(chained_tensor->chunk_ends(), heimdall_common::invalid_operation);
}

TEST(FilteredDataset, FiltersEveryColumnWithOneMapping) {
    auto view = heimdall_common::create_dataset({memory_column::counting("a", 6), memory_column::counting("b", 6)});
    auto filtered = heimdall_common::create_filtered_dataset(view, row_mapping::make_slice(5, -1, -2));
    EXPECT_EQ(filtered->size(), 3);
    EXPECT_EQ(filtered->columns_count(), 2);
    EXPECT_EQ(filtered->column(1).name(), "b");
    EXPECT_EQ(row_values(wait(filtered->column(0).request_full({}))), (std::vector<std::int64_t>{5, 3, 1}));
    // Batch requests through the filtered column.
    EXPECT_EQ(row_values(wait(heimdall::column_view::request(filtered->column(1), row_mapping::make_list({2, 0})))),
              (std::vector<std::int64_t>{1, 5}));
}

class fake_index final : public velari_core::index_holder {
public:
    heimdall::row_mapping last_filter;
    std::vector<long long> answer;

    void clear() override {}
    std::vector<velari_core::index_type> index_types() const override {
        return {velari_core::index_type(velari_core::embeddings_matrix_index_type{})};
    }
    bool can_serve(const velari_core::search_request&) const override { return true; }
    bool can_search_text() const override { return true; }
    bool can_search_texts() const override { return true; }
    async::promise<std::vector<velari_core::query_result>> search(const velari_core::search_request&,
                                                                  const velari_core::references_map&,
                                                                  const heimdall::row_mapping& filter) override {
        last_filter = filter;
        velari_core::query_result result{nd::array::scalar<float>(0.5F), row_mapping::make_list(answer)};
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{result});
    }
    async::promise<std::vector<velari_core::query_result>> search_text(const std::string&, std::int64_t) override {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
    async::promise<std::vector<velari_core::query_result>> search_texts(const std::vector<std::string>&,
                                                                        std::int64_t) override {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
};

TEST(FilteredIndex, SearchesGoToTheSourceIndexAndTranslateBack) {
    auto source = memory_column::counting("x", 10);
    EXPECT_FALSE(filter(*source, {1})->index_holder());
    EXPECT_TRUE(dynamic_cast<filtered_tensor&>(*filter(*source, {1})).index_types().empty());

    auto index = std::make_shared<fake_index>();
    source->index_ = index;
    auto column = filter(*source, {3, 5, 7});
    auto holder = column->index_holder();
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->index_types().size(), 1u);

    index->answer = {7, 3};
    auto results = wait(holder->search({}, {}, row_mapping()));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].indices.to_vector(), (std::vector<long long>{2, 0}));
    EXPECT_EQ(results[0].scores.value<float>(0), 0.5F);
    EXPECT_EQ(index->last_filter.to_vector(), (std::vector<long long>{3, 5, 7}));

    index->answer = {7};
    wait(holder->search({}, {}, row_mapping::make_list({1, 2})));
    EXPECT_EQ(index->last_filter.to_vector(), (std::vector<long long>{5, 7}));
    wait(holder->search({}, {}, row_mapping::make_single_index(2)));
    EXPECT_EQ(index->last_filter.kind(), qen::index_mapping_kind::single_index);
    EXPECT_EQ(index->last_filter[0], 7);

    velari_core::search_request plain;
    auto stand_in = std::make_shared<int>(0);
    plain.order = std::shared_ptr<const velari_core::expr>(stand_in, reinterpret_cast<const velari_core::expr*>(stand_in.get()));
    EXPECT_TRUE(holder->can_serve(plain));
    velari_core::search_request filtered = plain;
    filtered.filter = plain.order;
    EXPECT_FALSE(holder->can_serve(filtered));
    EXPECT_FALSE(holder->can_serve(velari_core::search_request{}));
    EXPECT_FALSE(holder->can_search_text());

    try {
        holder->search_text("cat", 3);
        ADD_FAILURE();
    } catch (const heimdall::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid operation - Text search is not supported for virtual columns.");
    }
}

}  // namespace

namespace {

TEST(FilteredColumn, EveryMappingKindReadsItsRows) {
    auto source = velari_test::memory_column::counting("x", 12);
    struct mapping_case {
        std::string name;
        heimdall::row_mapping mapping;
        std::vector<std::int64_t> rows;
    };
    const std::vector<mapping_case> cases = {
        {"trivial", heimdall::row_mapping::make_trivial(3), {0, 1, 2}},
        {"slice", heimdall::row_mapping::make_slice(1, 9, 3), {1, 4, 7}},
        {"reversed slice", heimdall::row_mapping::make_slice(11, 5, -2), {11, 9, 7}},
        {"list", heimdall::row_mapping::make_list({6, 0, 6}), {6, 0, 6}},
        {"single index", heimdall::row_mapping::make_single_index(5), {5}},
        {"repeated", heimdall::row_mapping::make_repeated(2, 3), {2, 2, 2}},
        {"chain", heimdall::row_mapping::make_chain(heimdall::row_mapping::make_list({9, 8, 7}),
                                                    heimdall::row_mapping::make_list({2, 0})),
         {7, 9}},
        {"merged", heimdall::row_mapping::make_merged({heimdall::row_mapping::make_single_index(3),
                                                       heimdall::row_mapping::make_slice(10, 12, 1)}),
         {3, 10, 11}},
        {"no rows", heimdall::row_mapping::make_list({}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto column = heimdall_common::make_filtered_column(*source, c.mapping);
        ASSERT_EQ(column->size(), static_cast<std::int64_t>(c.rows.size()));
        const auto full = velari_test::wait(column->request_full({}));
        EXPECT_EQ(c.rows.empty() ? std::vector<std::int64_t>{} : velari_test::row_values(full), c.rows);
        // A batch request of the filtered positions in reverse order.
        std::vector<long long> back;
        for (auto k = static_cast<long long>(c.rows.size()) - 1; k >= 0; --k) {
            back.push_back(k);
        }
        const auto batch = velari_test::wait(
            heimdall::column_view::request(*column, heimdall::row_mapping::make_list(back)));
        std::vector<std::int64_t> want(c.rows.rbegin(), c.rows.rend());
        EXPECT_EQ(velari_test::row_values(batch), want);
    }
}

}  // namespace
