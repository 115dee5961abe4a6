#include <gtest/gtest.h>

#include "nd/impl/dense_array.hpp"
#include "nd/literal.hpp"

namespace {

TEST(literal, every_level_is_wrapped) {
    const struct {
        nd::array value;
        std::string text;
    } cases[] = {
        {nd::array::scalar(true), "ARRAY[1]"},
        {nd::array::scalar(0.1f), "ARRAY[0.100000]"},
        {nd::array::scalar(1e-9), "ARRAY[0.000000]"},
        {nd::array::scalar(base::bfloat16::from_bits(0x3FC0)), "ARRAY[1.500000]"},
        {nd::array::scalar(base::float16::from_bits(0x3C00)), "ARRAY[1.000000]"},
        {nd::array::scalar(std::uint64_t{18446744073709551615u}), "ARRAY[18446744073709551615]"},
        {nd::array::scalar(std::int64_t{-5}), "ARRAY[-5]"},
        {nd::array::scalar(std::int8_t{-3}), "ARRAY[-3]"},
        {nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{1, 2}, qen::shape{2}),
         "ARRAY[ARRAY[1], ARRAY[2]]"},
        {nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{1, 2, 3, 4}, qen::shape{2, 2}),
         "ARRAY[ARRAY[ARRAY[1], ARRAY[2]], ARRAY[ARRAY[3], ARRAY[4]]]"},
        {nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{}, qen::shape{0}), "ARRAY[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nd::array_to_literal(c.value), c.text);
    }
}

TEST(literal, non_numeric_fails) {
    try {
        nd::array_to_literal(nd::array::from_string("x"));
        FAIL();
    } catch (const nd::non_numeric_dtype& e) {
        EXPECT_EQ(e.message(), "Dtype str is not numeric.");
    }
}

}  // namespace
