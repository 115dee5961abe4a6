#include <gtest/gtest.h>

#include "nd/shape.hpp"

#include <cstdint>
#include <vector>

namespace {

TEST(shape, alternative_follows_the_extent_count) {
    const qen::shape scalar;
    EXPECT_TRUE(scalar.is_scalar());
    EXPECT_EQ(scalar.size(), 0u);

    const qen::shape unknown{-2};
    EXPECT_TRUE(unknown.is_unknown());
    EXPECT_EQ(unknown.size(), 0u);
    EXPECT_FALSE(unknown == scalar);

    const qen::shape open{-1};
    EXPECT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0], -1);

    const qen::shape three{2, 3, 4};
    EXPECT_FALSE(three.is_shared_list());
    EXPECT_EQ(three.volume(), 24);
    EXPECT_EQ(three.row_volume(), 12);

    const qen::shape four{2, 3, 4, 5};
    EXPECT_TRUE(four.is_shared_list());
    const qen::shape copy = four;  // NOLINT: copies share the list
    EXPECT_EQ(copy, four);
    EXPECT_EQ(four.subshape(1), (qen::shape{3, 4, 5}));
    EXPECT_FALSE(four.subshape(1).is_shared_list());
    EXPECT_EQ(four.with_front(9), (qen::shape{9, 3, 4, 5}));
}

TEST(shape, subshapes) {
    EXPECT_TRUE(qen::shape{7}.subshape(1).is_scalar());
    EXPECT_TRUE((qen::shape{7, -2}.subshape(1).is_unknown()));
    EXPECT_EQ((qen::shape{4, 3}.row_shape()), qen::shape{3});
    EXPECT_TRUE(qen::shape{}.row_shape().is_scalar());
}

TEST(shape, from_32_bit_extents_has_no_unknown_rule) {
    const std::vector<std::uint32_t> big{4294967295u};
    const qen::shape s{std::span<const std::uint32_t>(big)};
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0], 4294967295LL);
    const std::vector<std::uint32_t> five{1, 2, 3, 4, 5};
    EXPECT_EQ(qen::shape{std::span<const std::uint32_t>(five)}, (qen::shape{1, 2, 3, 4, 5}));
}

TEST(shape, text) {
    EXPECT_EQ(qen::shape{}.to_string(), "()");
    EXPECT_EQ(qen::shape::unknown().to_string(), "(unknown)");
    EXPECT_EQ((qen::shape{-1, 3}.to_string()), "(None, 3)");
    EXPECT_EQ((qen::shape{1, 2, 3, 4, 5}.to_string()), "(1, 2, 3, 4, 5)");
}

}  // namespace
