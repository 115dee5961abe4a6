#include "index/holder/index_holder.hpp"

#include "../background_fixture.hpp"
#include "../memory_column.hpp"
#include "recording_holder.hpp"
#include "runtime/async/chain.hpp"

#include <gtest/gtest.h>

namespace {

using namespace velari::impl;
using velari_test::recording_holder;

class index_holder_test : public velari_test::background_fixture {
protected:
    void SetUp() override {
        column = std::make_shared<velari_test::memory_column>(
            "v", velari_core::type::embedding(2, nd::dtype::float32, velari_core::embedding_index_type::clustered));
        std::vector<nd::array> rows;
        for (int i = 0; i < 8; ++i) {
            rows.push_back(nd::array::from_vector_with_shape(std::vector<float>{float(i), 0}, qen::shape{2}));
        }
        ids = column->append(rows);
        holder = std::make_shared<recording_holder>(column);
    }

    block_op_list build(std::vector<block_range_t> ranges) {
        return wait(holder->build_blocks(std::move(ranges)).then([h = holder](block_op_list ops) {
            return h->attach_built_blocks(std::move(ops));
        }));
    }

    std::shared_ptr<velari_test::memory_column> column;
    std::vector<std::uint64_t> ids;
    std::shared_ptr<recording_holder> holder;
};

TEST_F(index_holder_test, builds_ranges_in_order_and_attaches_their_rows) {
    EXPECT_EQ(holder->covered_row_end(), 0U);
    const auto ops = build({{ids[0], 3}, {ids[3], 2}});
    ASSERT_EQ(ops.operations.size(), 2U);
    EXPECT_EQ(std::get<block_range_t>(ops.operations[1]->block), (block_range_t{ids[3], 2}));
    EXPECT_EQ(holder->seen, (std::vector<std::vector<float>>{{0, 1, 2}, {3, 4}}));
    const auto blocks = holder->blocks();
    ASSERT_EQ(blocks->size(), 2U);
    EXPECT_EQ((*blocks)[1].rows.to_vector(), (std::vector<unsigned long long>{ids[3], ids[4]}));
    EXPECT_NE((*blocks)[0].identity, (*blocks)[1].identity);
    EXPECT_EQ(holder->covered_row_end(), 5U);

    // A later build starts where the covered rows end; after clear everything is uncovered.
    build({{column->row_id_at(static_cast<std::int64_t>(holder->covered_row_end())), 3}});
    EXPECT_EQ(holder->covered_row_end(), 8U);
    holder->clear();
    EXPECT_EQ(holder->block_count(), 0U);
    EXPECT_EQ(holder->covered_row_end(), 0U);
}

TEST_F(index_holder_test, empty_lists_and_entries_pass_through) {
    EXPECT_TRUE(build({}).operations.empty());
    block_op_list ops;
    ops.operations.push_back(nullptr);
    ops.operations.push_back(std::make_unique<add_clustered_block_op>(
        7, block_range_t{ids[0], 2}, std::make_shared<const add_clustered_block_op::clustered_block_t>()));
    const auto passed = holder->attach_built_blocks(std::move(ops));
    ASSERT_EQ(passed.operations.size(), 2U);
    EXPECT_EQ(passed.operations[0], nullptr);
    EXPECT_EQ(holder->block_count(), 1U);
}

TEST_F(index_holder_test, covered_end_stays_defined_when_rows_are_deleted) {
    build({{ids[0], 4}});
    // The block's last row (position 3) is deleted: the covered rows end where it stood.
    column->erase_at(3);
    EXPECT_EQ(holder->covered_row_end(), 3U);
    // Deleting a covered row before it moves the end up by one.
    column->erase_at(0);
    EXPECT_EQ(holder->covered_row_end(), 2U);
    // Every row gone: nothing is covered beyond the column.
    while (column->row_count() > 0) column->erase_at(0);
    EXPECT_EQ(holder->covered_row_end(), 0U);
}

TEST_F(index_holder_test, refusals_and_failures) {
    // Rows of a block the row-id map no longer knows were compacted away: nothing is attached.
    const add_clustered_block_op compacted(7, block_range_t{std::uint64_t{99} << 32, 2},
                                           std::make_shared<const add_clustered_block_op::clustered_block_t>());
    EXPECT_FALSE(holder->attach(compacted));
    // An operation of another index kind.
    const add_matrix_block_op matrix(7, block_range_t{ids[0], 2},
                                     std::make_shared<const add_matrix_block_op::matrix_block_t>());
    try {
        holder->attach(matrix);
        ADD_FAILURE() << "no refusal";
    } catch (const index_holder_exception& e) {
        EXPECT_STREQ(e.what(), "Not a clustered block");
    }
    EXPECT_EQ(holder->block_count(), 0U);

    // A range that starts at a deleted row fails the build before anything is built.
    column->erase_at(0);
    try {
        wait(holder->build_blocks({{ids[1], 2}, {ids[0], 2}}));
        ADD_FAILURE() << "no failure";
    } catch (const index_holder_exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  fmt::format("The first row of the block to build (row id {}) does not exist", ids[0]));
    }
    EXPECT_EQ(holder->block_count(), 0U);

    // The column is gone.
    auto orphan = std::make_shared<recording_holder>(std::weak_ptr<indexed_column>{});
    try {
        (void)orphan->attach(compacted);
        ADD_FAILURE() << "no refusal";
    } catch (const index_holder_exception& e) {
        EXPECT_STREQ(e.what(), "The indexed column no longer exists");
    }
}

}  // namespace
