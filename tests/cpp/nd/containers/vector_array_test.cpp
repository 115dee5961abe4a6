#include "nd/containers/vector_array.hpp"

#include "../test_util.hpp"
#include "../vector/test_arrays.hpp"

#include <gtest/gtest.h>

#include <bit>

namespace {

using nd::array;
using nd::test::extents;
using nd::dtype;

TEST(vector_array_test, one_dimensional_arrays_over_taken_vectors) {
    std::vector<double> values{1.5, 2.5, 3.5};
    const double* storage = values.data();
    const array a = nd::make_vector_array(std::move(values));
    EXPECT_EQ(a.dtype(), dtype::float64);
    EXPECT_TRUE(a.is_packed());
    EXPECT_EQ(extents(a), (std::vector<std::int64_t>{3}));
    EXPECT_EQ(reinterpret_cast<const double*>(a.data().data()), storage);  // taken over, not copied
    EXPECT_EQ(a.data().size(), 24u);
    EXPECT_EQ(a.holder()->raw<std::uint64_t>(2), std::bit_cast<std::uint64_t>(3.5));
    EXPECT_EQ(a.holder()->raw<std::uint8_t>(3), reinterpret_cast<const std::uint8_t*>(storage)[3]);
    EXPECT_EQ(a[1].value<double>(0), 2.5);
    const array part = a.range(1, 3);
    EXPECT_EQ(extents(part), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(part.data().data(), a.data().data() + 8);
    int rows = 0;
    for (auto it = a.begin(), end = a.end(); !(it == end); ++it) ++rows;
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(nd::eval(a).data().data(), a.data().data());
    EXPECT_EQ(nd_test::invalid_operation_text([&] { a.holder()->eval(); }),
              "Invalid Operation: eval() method is not implemented for this array.");
    EXPECT_EQ(nd_test::invalid_operation_text([&] { a.holder()->dict_value(0); }),
              "Invalid Operation: Can't convert array value to dict.");
}

TEST(vector_array_test, views_keep_the_elements_alive) {
    array row, range;
    nd::iterator it;
    {
        const array a = nd::from_float_vector({1, 2, 3, 4});
        row = a[2];
        range = a.range(0, 2);
        it = a.begin();
    }
    EXPECT_EQ(row.value<float>(0), 3.0f);
    EXPECT_EQ(nd_test::elements(range), (std::vector<double>{1, 2}));
    EXPECT_EQ((*it).value<float>(0), 1.0f);
}

TEST(vector_array_test, empty_and_byte_vectors) {
    const array empty = nd::from_byte_vector({});
    EXPECT_EQ(extents(empty), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(empty.data().size(), 0u);
    EXPECT_TRUE(empty.begin() == empty.end());
    const array bytes = nd::from_byte_vector({7, 8});
    EXPECT_EQ(bytes.dtype(), dtype::uint8);
    EXPECT_EQ(nd_test::elements(bytes), (std::vector<double>{7, 8}));
    const array halves = nd::make_vector_array(std::vector<std::uint16_t>{1, 2, 3});
    EXPECT_EQ(halves.dtype(), dtype::uint16);
    EXPECT_EQ(halves.data().size(), 6u);
}

TEST(none_array_test, none_values) {
    const array none = nd::make_none_array(dtype::float32, 2);
    EXPECT_TRUE(none.is_none());
    EXPECT_TRUE(none.is_packed());
    EXPECT_EQ(none.dtype(), dtype::float32);
    EXPECT_EQ(extents(none), (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(none.data().size(), 0u);
    const array copy = none;
    EXPECT_TRUE(copy.is_none());
    EXPECT_EQ(copy.ndim(), 2);
    EXPECT_TRUE(none.holder()->subscript(0).is_null());
    const array scalar = nd::make_none_array(dtype::int32, 0);
    EXPECT_TRUE(scalar.shape().is_scalar());
    EXPECT_EQ(scalar.data().size(), 0u);
    EXPECT_EQ(nd_test::invalid_operation_text([&] { none.holder()->begin(); }),
              "Invalid Operation: begin() method is not implemented for this array.");
}

}  // namespace
