#include <gtest/gtest.h>

#include "nd/shape.hpp"

namespace {

TEST(shape_format, brackets_separators_and_extent_specs) {
    EXPECT_EQ(fmt::format("{}", qen::shape{5, 2}), "[5, 2]");
    EXPECT_EQ(fmt::format("{}", qen::shape{}), "[]");
    EXPECT_EQ(fmt::format("{}", qen::shape{3, 4, 2, 7}), "[3, 4, 2, 7]");
    EXPECT_EQ(fmt::format("{}", qen::shape{-1, 3}), "[-1, 3]");
    EXPECT_EQ(fmt::format("{:n}", qen::shape{5, 2}), "5, 2");
    EXPECT_EQ(fmt::format("{:n:>3}", qen::shape{5, 2}), "  5,   2");
    EXPECT_EQ(fmt::format("{::x}", qen::shape{255}), "[ff]");
    EXPECT_EQ(fmt::format("<{:n}>", qen::shape{}), "<>");
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:q}"), qen::shape{1}), fmt::format_error);
    try {
        (void)fmt::format(fmt::runtime("{:nq}"), qen::shape{1});
        FAIL();
    } catch (const fmt::format_error& e) {
        EXPECT_STREQ(e.what(), "invalid format specifier");
    }
}

}  // namespace
