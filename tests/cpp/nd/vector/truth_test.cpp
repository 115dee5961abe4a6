#include "nd/vector/truth.hpp"

#include "test_arrays.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using nd::array;
using nd::test::dense;
using positions = std::vector<std::int64_t>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

array half_bits(std::initializer_list<std::uint16_t> bits) {
    boost::container::vector<base::float16> v;
    for (auto b : bits) v.push_back(base::float16::from_bits(b));
    const auto n = static_cast<std::int64_t>(v.size());
    return array::from_vector_with_shape(std::move(v), qen::shape{n});
}

TEST(truth_test, all_and_any) {
    struct truth_case {
        const char* what;
        array a;
        bool all, any;
    };
    const truth_case cases[] = {
        {"empty", dense<std::int32_t>({}), true, false},
        {"empty lazy", nd::test::lazy(dense<double>({})), true, false},
        {"zero and NaN", dense<float>({0.0f, nan}), false, true},
        {"negative zeros", dense<float>({-0.0f, -0.0f}), false, false},
        {"float16 -0", half_bits({0x8000}), false, false},
        {"float16 infinity", half_bits({0x7c00}), true, true},
        {"bool", dense<bool>({true, true}), true, true},
        {"2x2 int64", dense<std::int64_t>({1, 2, 0, 4}, {2, 2}), false, true},
        {"lazy", nd::test::lazy(dense<std::int16_t>({3, 0, 0})), false, true},
        {"inline scalar", array::scalar(std::uint16_t(3)), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nd::all_true(c.a), c.all);
        EXPECT_EQ(nd::any_true(c.a), c.any);
    }
    EXPECT_THROW(nd::all_true(array::from_string("")), nd::non_numeric_dtype);
    try {
        nd::any_true(array::from_string("x"));
        ADD_FAILURE();
    } catch (const nd::non_numeric_dtype& e) {
        EXPECT_STREQ(e.what(), "Dtype str is not numeric.");
    }
    EXPECT_THROW(nd::any_true(array()), nd::invalid_operation);
}

TEST(truth_test, nonzero_indices_packed) {
    EXPECT_EQ(nd::nonzero_indices(dense<bool>({true, false, true, true})), (positions{0, 2, 3}));
    EXPECT_EQ(nd::nonzero_indices(dense<bool>({})), positions{});
    EXPECT_EQ(nd::nonzero_indices(array::scalar(true)), positions{0});
    EXPECT_EQ(nd::nonzero_indices(array::scalar(0)), positions{});
    EXPECT_EQ(nd::nonzero_indices(dense<float>({0.0f, -0.0f, nan, 1.5f})), (positions{2, 3}));
    EXPECT_EQ(nd::nonzero_indices(half_bits({0x8000, 0x0001, 0x7c00})), (positions{1, 2}));
    EXPECT_EQ(nd::nonzero_indices(dense<std::uint8_t>({0, 1, 1, 0}, {2, 2})), (positions{1, 2}));
    EXPECT_THROW(nd::nonzero_indices(array::from_string("ab")), nd::non_numeric_dtype);
}

// Positions do not depend on storage: a lazy 2x2 array lists the flat positions its packed
// form lists.
TEST(truth_test, nonzero_indices_same_for_lazy_and_packed) {
    const array packed = dense<std::int32_t>({0, 5, 7, 0}, {2, 2});
    EXPECT_EQ(nd::nonzero_indices(packed), (positions{1, 2}));
    EXPECT_EQ(nd::nonzero_indices(nd::test::lazy(packed)), (positions{1, 2}));
    EXPECT_EQ(nd::nonzero_indices(nd::test::lazy(dense<bool>({false, true, true}))), (positions{1, 2}));
}

TEST(truth_test, nonzero_indices_of_ragged_rows) {
    // Ragged rows are tested on their first element; null and empty rows count as positions.
    const array ragged = nd::test::rows({array(), dense<std::int32_t>({3, 0, 0}), dense<std::int32_t>({}),
                                         dense<std::int32_t>({1, 5})});
    EXPECT_EQ(nd::nonzero_indices(ragged), (positions{1, 3}));
    const array first_zero = nd::test::rows({dense<std::int32_t>({0, 5}), dense<std::int32_t>({7, 0, 1})});
    EXPECT_EQ(nd::nonzero_indices(first_zero), positions{1});
    // Rows that cannot be read as numbers do not qualify, and raise nothing.
    const array strings = nd::test::rows({array::from_string("a"), array::from_string("b")}, false);
    EXPECT_EQ(nd::nonzero_indices(strings), positions{});
    EXPECT_THROW(nd::nonzero_indices(array()), nd::invalid_operation);
}

}  // namespace
