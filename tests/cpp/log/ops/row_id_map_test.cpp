#include "log/ops/row_id_map.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using velari::impl::column_ranges;
using velari::impl::row_id_map;

namespace {

constexpr std::uint64_t id(std::uint64_t block, std::uint64_t row) { return (block << 32) + row; }

std::vector<std::uint64_t> all_rows(const row_id_map& map) {
    std::vector<std::uint64_t> rows;
    for (auto it = map.begin(); it != map.end(); ++it) {
        rows.push_back(it.row_id());
    }
    return rows;
}

}  // namespace

TEST(row_id_map, positions_follow_blocks_and_deletions) {
    row_id_map map;
    map.add_block(5, 3);
    map.add_block(6, 2);
    EXPECT_EQ(map.iterator_at(3).row_id(), id(6, 0));
    EXPECT_EQ(map.position_of(id(5, 2)), 2U);
    EXPECT_TRUE(map.iterator_at(5) == map.end());

    map.erase(id(5, 1));
    EXPECT_TRUE(map.is_deleted(id(5, 1)));
    EXPECT_EQ(map.position_of(id(6, 0)), 2U);
    EXPECT_EQ(map.position_of(id(5, 1)), 1U);
    EXPECT_EQ(map.first_position(1), 2U);
    map.erase(id(5, 1));
    EXPECT_EQ(map.size(), 4U);

    map.erase(id(5, 0));
    map.erase(id(5, 2));
    EXPECT_TRUE(map.segments()[0].ranges.empty());
    EXPECT_EQ(map.segments()[0].count, 0U);
    EXPECT_EQ(map.iterator_at(0).row_id(), id(6, 0));
    EXPECT_EQ(all_rows(map), (std::vector<std::uint64_t>{id(6, 0), id(6, 1)}));
    EXPECT_TRUE(map.is_deleted(id(77, 0)));
    EXPECT_THROW(map.position_of(id(77, 0)), std::out_of_range);
}

TEST(row_id_map, the_block_being_written_grows_through_the_last_segment) {
    row_id_map map;
    map.add_block(1, 2);
    map.start_block(9, 0);
    map.insert_range(0, 4);
    map.insert_range(4, 6);
    map.insert_range(3, 3);
    ASSERT_EQ(map.segments().back().ranges.size(), 1U);
    EXPECT_EQ(map.segments().back().count, 6U);
    EXPECT_EQ(map.position_of(id(9, 5)), 7U);
    EXPECT_TRUE(map.contains_block(9));
    // Taking back the last appended row.
    map.erase_at(map.iterator_at(7));
    EXPECT_TRUE(map.is_deleted(id(9, 5)));
    EXPECT_EQ(map.size(), 7U);
}

TEST(row_id_map, erase_all_goes_from_the_last_row_down) {
    column_ranges rows;
    rows.insert(id(1, 20));
    rows.insert(id(1, 10), id(1, 12));
    rows.insert(id(1, 11), id(1, 11));
    rows.insert(id(1, 12));  // touches [10, 12): merged
    EXPECT_EQ(rows.size(), 4U);
    EXPECT_EQ(rows.ranges().size(), 2U);
    row_id_map map;
    map.add_block(1, 30);
    map.erase_all(rows);
    EXPECT_EQ(map.size(), 26U);
    EXPECT_EQ(map.position_of(id(1, 13)), 10U);
    map.erase_all(column_ranges());
    EXPECT_EQ(map.size(), 26U);
}

TEST(row_id_map, a_repeated_block_id_is_drawn_again) {
    row_id_map map;
    map.add_block(7, 2);
    map.add_block(7, 3);  // an old log may hold one: lookups keep the first segment
    EXPECT_TRUE(map.is_deleted(id(7, 2)));
    map.start_block(8, 0);
    std::vector<std::uint32_t> draws = {7, 8, 7, 11};
    std::size_t next = 0;
    EXPECT_EQ(map.new_block_id([&] { return draws[next++]; }), 11U);
    EXPECT_EQ(next, 4U);
}

TEST(row_id_map, matches_a_plain_model_under_random_changes) {
    struct model_block {
        std::uint32_t id;
        std::vector<bool> present;
    };
    std::mt19937 engine(1234);
    for (int round = 0; round < 20; ++round) {
        row_id_map map;
        std::vector<model_block> model;
        const auto present_rows = [&] {
            std::vector<std::uint64_t> rows;
            for (const auto& block : model) {
                for (std::size_t r = 0; r < block.present.size(); ++r) {
                    if (block.present[r]) {
                        rows.push_back(id(block.id, r));
                    }
                }
            }
            return rows;
        };
        for (int step = 0; step < 200; ++step) {
            const auto choice = engine() % 10;
            if (choice < 2 || model.empty()) {
                const auto block = map.new_block_id([&] { return static_cast<std::uint32_t>(engine() % 64 + 1); });
                const auto count = engine() % 12;
                map.add_block(block, count);
                model.push_back({block, std::vector<bool>(count, true)});
            } else if (choice < 8) {
                auto& block = model[engine() % model.size()];
                if (block.present.empty()) {
                    continue;
                }
                const auto row = engine() % block.present.size();
                map.erase(id(block.id, row));
                block.present[row] = false;
            } else {
                column_ranges rows;
                auto& block = model[engine() % model.size()];
                const auto first = engine() % 12;
                const auto end = first + engine() % 6;
                rows.insert(id(block.id, first), id(block.id, end));
                map.erase_all(rows);
                for (auto r = first; r < end && r < block.present.size(); ++r) {
                    block.present[r] = false;
                }
            }
        }
        const auto expected = present_rows();
        ASSERT_EQ(all_rows(map), expected) << "round " << round;
        ASSERT_EQ(map.size(), expected.size());
        for (std::size_t p = 0; p < expected.size(); ++p) {
            ASSERT_EQ(map.iterator_at(p).row_id(), expected[p]);
            ASSERT_EQ(map.position_of(expected[p]), p);
        }
        for (const auto& block : model) {
            for (std::size_t r = 0; r < block.present.size(); ++r) {
                ASSERT_EQ(map.is_deleted(id(block.id, r)), !block.present[r]);
            }
        }
    }
}

TEST(row_id_map, deleting_across_many_blocks_keeps_positions) {
    // Many blocks and a delete of every other row: each deletion updates the positions of all
    // later blocks without visiting them.
    row_id_map map;
    constexpr std::uint32_t blocks = 20000;
    for (std::uint32_t b = 1; b <= blocks; ++b) {
        map.add_block(b, 4);
    }
    column_ranges rows;
    for (std::uint32_t b = 1; b <= blocks; ++b) {
        rows.insert(id(b, 1));
        rows.insert(id(b, 3));
    }
    map.erase_all(rows);
    EXPECT_EQ(map.size(), 2U * blocks);
    EXPECT_EQ(map.position_of(id(blocks, 2)), 2U * blocks - 1);
    EXPECT_EQ(map.iterator_at(2U * blocks - 1).row_id(), id(blocks, 2));
    EXPECT_EQ(map.first_position(blocks / 2), static_cast<std::uint64_t>(blocks));
}
