#include "index/holder/block_plan.hpp"

#include "index/text/inverted_index_holder.hpp"
#include "text_support.hpp"

#include "../memory_column.hpp"

namespace {

using namespace velari::impl;
using sizes_t = std::vector<unsigned long long>;

TEST(block_plan_test, sizes_around_the_target) {
    constexpr std::uint64_t b = 2'000'000;
    const std::vector<std::pair<std::uint64_t, sizes_t>> table = {
        {0, {0}},
        {1'500'000, {1'500'000}},
        {b, {b}},
        {2'000'001, {2'000'001}},
        {2'500'000, {2'500'000}},
        {2'666'667, {2'666'667}},  // a tie: both choices miss the target by 666,667
        {2'666'668, {1'333'334, 1'333'334}},
        {3'000'000, {1'500'000, 1'500'000}},
        {4'000'001, {2'000'001, 2'000'000}},
        {4'500'000, {2'250'000, 2'250'000}},
        {5'000'000, {1'666'667, 1'666'667, 1'666'666}},
        {6'000'000, {b, b, b}},
    };
    for (const auto& [rows, sizes] : table) {
        EXPECT_EQ(plan_block_sizes(rows, b).to_vector(), sizes) << rows;
    }
    EXPECT_THROW(plan_block_sizes(5, 0), std::invalid_argument);
}

TEST(block_plan_test, ranges_start_after_the_covered_rows) {
    auto column = std::make_shared<velari_test::memory_column>(
        "body", velari_core::type::text(velari_core::text_index_type::bm25));
    auto holder = std::make_shared<inverted_index_holder>(column, velari_core::text_index_type::bm25);
    column->append({nd::array::from_string("a b"), nd::array::from_string("b c"), nd::array::from_string("c d")});
    EXPECT_EQ(plan_build_ranges(*holder, true).size(), 1U);
    auto ranges = plan_build_ranges(*holder, false);
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_EQ(ranges[0], (block_range_t{std::uint64_t(1) << 32, 3}));
    holder->attach_built_blocks(text_test::wait_moved(holder->build_blocks(std::move(ranges))));
    EXPECT_TRUE(plan_build_ranges(*holder, true).empty());
    // New rows, with the first of them deleted: the next range starts at the first present one.
    column->append({nd::array::from_string("e"), nd::array::from_string("f"), nd::array::from_string("g")});
    column->erase_at(3);
    ranges = plan_build_ranges(*holder, true);
    ASSERT_EQ(ranges.size(), 1U);
    EXPECT_EQ(ranges[0], (block_range_t{(std::uint64_t(2) << 32) | 1, 2}));
}

}  // namespace
