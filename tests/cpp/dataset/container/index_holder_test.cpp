// The index holder's block builds and attachment, over a real column of a data container.
#include "container_fixture.hpp"

#include "index/holder/index_holder.hpp"
#include "runtime/async/chain.hpp"
#include "views/exception.hpp"

namespace container_test {
namespace {

using namespace velari::impl;

// A holder whose block build records the first value of each row it was given.
class recording_holder final : public index_holder {
public:
    using index_holder::index_holder;

    std::vector<velari_core::index_type> index_types() const override { return {}; }
    bool can_serve(const velari_core::order_request&) const override { return false; }
    bool can_search_text() const override { return false; }
    bool can_search_texts() const override { return false; }
    async::promise<std::vector<velari_core::query_result>> search(const velari_core::order_request&,
                                                                  const velari_core::references_map&,
                                                                  const qen::index_mapping_t<long long>&) override {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
    async::promise<std::vector<velari_core::query_result>> search_text(const std::string&, std::int64_t) override {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
    async::promise<std::vector<velari_core::query_result>> search_texts(const std::vector<std::string>&,
                                                                        std::int64_t) override {
        return async::make_fulfilled_promise(std::vector<velari_core::query_result>{});
    }
    std::uint64_t rows_per_block() const override { return 3; }

    async::promise<std::unique_ptr<add_indexed_block_base>> build_block(const block_range_t& range,
                                                                        nd::array rows) override {
        std::vector<float> firsts;
        const auto evaluated = nd::eval(rows);
        for (std::int64_t r = 0; r < evaluated.size(); ++r) {
            firsts.push_back(evaluated[r].value<float>(0));
        }
        seen.push_back(firsts);
        std::unique_ptr<add_indexed_block_base> op = std::make_unique<add_clustered_block_op>(
            column()->column_id(), range, std::make_shared<const add_clustered_block_op::clustered_block_t>());
        return async::make_fulfilled_promise(std::move(op));
    }

    std::vector<std::vector<float>> seen;

protected:
    std::shared_ptr<const void> block_payload(const add_indexed_block_base& operation) const override {
        const auto* clustered = dynamic_cast<const add_clustered_block_op*>(&operation);
        if (clustered == nullptr) {
            throw index_holder_exception("Not a clustered block");
        }
        return clustered->payload;
    }
};

class container_index_holder : public ::testing::Test {
protected:
    void SetUp() override {
        tavrel::operation_registry::build();
        container = wait(velari::checkout_branch(wait(velari::create_dataset(storage::memory_writer::scratch())), "main"));
        container->add_column("v", velari_core::type::embedding(2, nd::dtype::float32,
                                                                velari_core::embedding_index_type::clustered));
        id = container->column_id("v");
        for (int i = 0; i < 8; ++i) {
            wait(container->append_row({{"v", floats({float(i), 0})}}));
        }
        wait(container->commit());
        for (std::uint64_t p = 0; p < 8; ++p) {
            ids.push_back(container->row_ids.iterator_at(p).row_id());
        }
        column = container->indexed_column_of(id);
        holder = std::make_shared<recording_holder>(column);
    }

    block_op_list build(std::vector<block_range_t> ranges) {
        return std::move(*wait(holder->build_blocks(std::move(ranges)).then([h = holder](block_op_list ops) {
            return std::make_shared<block_op_list>(h->attach_built_blocks(std::move(ops)));
        })));
    }

    std::shared_ptr<velari::data_container> container;
    std::uint32_t id = 0;
    std::vector<std::uint64_t> ids;
    std::shared_ptr<indexed_column> column;
    std::shared_ptr<recording_holder> holder;
};

TEST_F(container_index_holder, builds_ranges_in_order_over_the_columns_rows_and_attaches_them) {
    EXPECT_EQ(column->name(), "v");
    EXPECT_EQ(column->row_count(), 8);
    EXPECT_EQ(holder->covered_row_end(), 0U);
    const auto ops = build({{ids[0], 3}, {ids[3], 2}});
    ASSERT_EQ(ops.operations.size(), 2U);
    EXPECT_EQ(holder->seen, (std::vector<std::vector<float>>{{0, 1, 2}, {3, 4}}));
    const auto blocks = holder->blocks();
    ASSERT_EQ(blocks->size(), 2U);
    EXPECT_EQ((*blocks)[1].rows.to_vector(), (std::vector<unsigned long long>{ids[3], ids[4]}));
    EXPECT_EQ(holder->covered_row_end(), 5U);
    build({{ids[5], 3}});
    EXPECT_EQ(holder->covered_row_end(), 8U);
    holder->clear();
    EXPECT_EQ(holder->covered_row_end(), 0U);
}

TEST_F(container_index_holder, covered_end_follows_deleted_rows) {
    build({{ids[0], 4}});
    container->delete_row(3);
    EXPECT_EQ(holder->covered_row_end(), 3U);
    container->delete_row(0);
    EXPECT_EQ(holder->covered_row_end(), 2U);
}

TEST_F(container_index_holder, refusals_and_a_dropped_column) {
    const add_clustered_block_op compacted(id, block_range_t{std::uint64_t{99} << 32, 2},
                                           std::make_shared<const add_clustered_block_op::clustered_block_t>());
    EXPECT_FALSE(holder->attach(compacted));
    container->delete_row(0);
    try {
        wait(holder->build_blocks({{ids[0], 2}}).then([](block_op_list) {}));
        ADD_FAILURE() << "no failure";
    } catch (const index_holder_exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("The first row of the block to build (row id {}) does not exist", ids[0]));
    }
    container->drop_column(id);
    try {
        (void)column->row_count();
        ADD_FAILURE() << "no refusal";
    } catch (const heimdall::column_does_not_exist& e) {
        EXPECT_EQ(std::string(e.what()), fmt::format("Column '{}' does not exist", static_cast<std::int32_t>(id)));
    }
}

}  // namespace
}  // namespace container_test
