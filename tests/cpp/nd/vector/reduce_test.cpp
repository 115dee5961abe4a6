#include "nd/vector/reduce.hpp"

#include "test_arrays.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using nd::array;
using nd::dtype;
using nd::test::dense;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct reduce_case {
    const char* what;
    std::function<array(array)> function;
    std::function<array()> argument;
    dtype result_dtype;
    double expected;  // NaN: the result is NaN
};

TEST(reduce_test, worked_values_per_dtype) {
    const reduce_case cases[] = {
        {"amax int8", nd::amax, [] { return dense<std::int8_t>({-3, 5, 5}); }, dtype::int8, 5},
        {"amin uint8", nd::amin, [] { return dense<std::uint8_t>({200, 7}); }, dtype::uint8, 7},
        {"amin int8", nd::amin, [] { return dense<std::int8_t>({-56, 7}); }, dtype::int8, -56},
        {"sum wraps", nd::sum, [] { return dense<std::uint8_t>({200, 100}); }, dtype::uint8, 44},
        {"prod wraps", nd::prod, [] { return dense<std::int16_t>({300, 300}); }, dtype::int16, 24464},
        {"sum bool is or", nd::sum, [] { return dense<bool>({false, true, false}); }, dtype::boolean, 1},
        {"prod bool is and", nd::prod, [] { return dense<bool>({false, true, false}); }, dtype::boolean, 0},
        {"prod of no bool", nd::prod, [] { return dense<bool>({}); }, dtype::boolean, 1},
        {"amax bool", nd::amax, [] { return dense<bool>({false, true}); }, dtype::boolean, 1},
        {"amax first NaN", nd::amax, [] { return dense<float>({nan, 1, 2}); }, dtype::float32, NAN},
        {"amax later NaN", nd::amax, [] { return dense<float>({1, nan, 2}); }, dtype::float32, 2},
        {"amin float64", nd::amin, [] { return dense<double>({2.5, -1.25, 3}); }, dtype::float64, -1.25},
        {"sum of nothing", nd::sum, [] { return dense<std::int32_t>({}); }, dtype::int32, 0},
        {"amax of nothing", nd::amax, [] { return dense<double>({}); }, dtype::float64, 0},
        {"prod of nothing", nd::prod, [] { return dense<std::uint16_t>({}); }, dtype::uint16, 1},
        {"sum of a scalar", nd::sum, [] { return array::scalar(std::int64_t(-9)); }, dtype::int64, -9},
        {"sum of 2x3", nd::sum, [] { return dense<std::int32_t>({1, 2, 3, 4, 5, 6}, {2, 3}); }, dtype::int32, 21},
        {"sum of a lazy array", nd::sum, [] { return nd::test::lazy(dense<std::int32_t>({1, 2, 3})); }, dtype::int32, 6},
        {"linf skips NaN", nd::linf_norm, [] { return dense<float>({-3, nan}); }, dtype::float32, 3},
        {"l1 keeps NaN", nd::l1_norm, [] { return dense<float>({-3, nan}); }, dtype::float32, NAN},
        {"l2 of int32", nd::norm, [] { return dense<std::int32_t>({3, 4}); }, dtype::float32, 5},
        {"l1 of uint8", nd::l1_norm, [] { return dense<std::uint8_t>({1, 2, 250}); }, dtype::float32, 253},
        {"norms of nothing", nd::norm, [] { return dense<double>({}); }, dtype::float32, 0},
        {"norm of a scalar", nd::linf_norm, [] { return array::scalar(std::int8_t(-7)); }, dtype::float32, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const array result = c.function(c.argument());
        EXPECT_EQ(result.dtype(), c.result_dtype);
        EXPECT_EQ(result.kind(), nd::storage_kind::inline_value);
        EXPECT_EQ(result.ndim(), 0);
        const double got = result.value<double>(0);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(reduce_test, sixteen_bit_accumulators_round_every_step) {
    boost::container::vector<base::float16> ones(4096, base::float16::from_float(1));
    const array half = array::from_vector_with_shape(std::move(ones), qen::shape{4096});
    EXPECT_EQ(nd::sum(half).value<float>(0), 2048.0f);
    EXPECT_EQ(nd::sum(half).dtype(), dtype::float16);
    boost::container::vector<base::bfloat16> brain(4096, base::bfloat16::from_float(1));
    EXPECT_EQ(nd::sum(array::from_vector_with_shape(std::move(brain), qen::shape{4096})).value<float>(0), 256.0f);
    EXPECT_EQ(nd::prod(dense<base::float16>({})).value<base::float16>(0).bits, 0x3c00);
    EXPECT_EQ(nd::prod(dense<base::bfloat16>({})).value<base::bfloat16>(0).bits, 0x3f80);
}

TEST(reduce_test, extremes_keep_the_first_of_equal_elements) {
    EXPECT_TRUE(std::signbit(nd::amax(dense<float>({-0.0f, 0.0f})).value<float>(0)));
    EXPECT_FALSE(std::signbit(nd::amin(dense<float>({0.0f, -0.0f})).value<float>(0)));
}

TEST(reduce_test, norm_rounds_float64_elements_to_float32) {
    const double big = 1.0 + std::ldexp(1.0, -40);
    EXPECT_EQ(nd::norm(dense<double>({big})).value<float>(0), 1.0f);
}

TEST(reduce_test, refusals) {
    const auto expect_error = [](const std::function<void()>& call, const std::string& text) {
        try {
            call();
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const nd::exception& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    const array str = array::from_string("abc");
    expect_error([&] { nd::sum(str); }, "Dtype str is not numeric.");
    expect_error([&] { nd::l1_norm(str); }, "Cannot cast from type str to type float32");
    expect_error([&] { nd::amax(array()); }, "Invalid Operation: Can't eval null array");
    expect_error([&] { nd::norm(array()); }, "Cannot cast from type unknown to type float32");
    EXPECT_THROW(nd::sum(str), nd::non_numeric_dtype);
    EXPECT_THROW(nd::norm(array()), nd::cannot_cast_dtype);
}

}  // namespace
