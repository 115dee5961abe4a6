// The index holder's block builds and attachment, over a real column of a data container.
#include "container_fixture.hpp"

#include "index/holder/index_holder.hpp"
#include "index/holder/recording_holder.hpp"
#include "runtime/async/chain.hpp"
#include "views/exception.hpp"

namespace container_test {
namespace {

using namespace velari::impl;
using velari_test::recording_holder;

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
