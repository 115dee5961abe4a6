// The dense array over all 16 element types, and the faults of its neighbours: the iterator of
// a temporary array, str and bytes views that outlive their sources, the element count check,
// rows of zero bytes and the ragged walk of the element readers.
#include "nd/array.hpp"
#include "nd/cast/cast.hpp"
#include "nd/convert.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "test_util.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nd::dtype;

// The text of element i of the str and bytes arrays: long enough to live on the heap.
std::string text(int i) { return "element number " + std::to_string(i) + " of a dense array of views"; }

// A (2, 3) dense array of the element type of d holding 0..5 (bool i % 2, str and bytes the
// texts above in source arrays that are dropped before the array is returned).
nd::array make_dense(dtype d) {
    return nd::visit_dtype(d, [&]<class T>() {
        boost::container::vector<T> v;
        if constexpr (std::is_same_v<T, std::string_view> || std::is_same_v<T, nd::byte_span>) {
            std::vector<nd::array> sources;
            for (int i = 0; i < 6; ++i) {
                sources.push_back(nd::array::from_string(text(i)));
                const nd::byte_span bytes = sources.back().data();
                v.push_back(T(reinterpret_cast<const typename T::value_type*>(bytes.data()), bytes.size()));
            }
            return nd::array::from_vector_with_shape(std::move(v), qen::shape{2, 3}, nd::make_element_owner(std::move(sources)));
        } else if constexpr (std::is_same_v<T, nd::dict>) {
            v.resize(6);
            return nd::array::from_vector_with_shape(std::move(v), qen::shape{2, 3});
        } else {
            for (int i = 0; i < 6; ++i) v.push_back(nd::convert_element<int, T>(d == dtype::boolean ? i % 2 : i));
            return nd::array::from_vector_with_shape(std::move(v), qen::shape{2, 3});
        }
    });
}

// Element k of a zero-dimensional row, as text (str, bytes) or number.
std::string element_text(const nd::array& scalar) {
    if (scalar.dtype() == dtype::str || scalar.dtype() == dtype::bytes) return nd_test::text_of(scalar);
    if (scalar.dtype() == dtype::object) return scalar.value<nd::dict>(0).is_null() ? "null" : "dict";
    return std::to_string(scalar.value<std::int64_t>(0));
}

std::string expected_text(dtype d, int i) {
    if (d == dtype::str || d == dtype::bytes) return text(i);
    if (d == dtype::object) return "null";
    return std::to_string(d == dtype::boolean ? i % 2 : i);
}

template <class U>
void check_raw_reads(const nd::array& a) {
    const nd::byte_span bytes = a.data();
    const auto units = static_cast<std::int64_t>(bytes.size() / sizeof(U));
    for (std::int64_t k = 0; k < units; ++k) {
        U expected;
        std::memcpy(&expected, bytes.data() + k * sizeof(U), sizeof(U));
        ASSERT_EQ(a.holder()->raw<U>(k), expected) << sizeof(U) << " " << k;
    }
    EXPECT_THROW(a.holder()->raw<U>(units), nd::index_out_of_bounds) << sizeof(U);
    EXPECT_THROW(a.holder()->raw<U>(-1), nd::index_out_of_bounds) << sizeof(U);
}

TEST(dense_array, every_element_type) {
    for (int c = 0; c < 16; ++c) {
        const auto d = static_cast<dtype>(c);
        SCOPED_TRACE(nd::dtype_name(d));
        nd::array a = make_dense(d);
        EXPECT_EQ(a.dtype(), d);
        EXPECT_EQ(a.shape(), (qen::shape{2, 3}));
        EXPECT_EQ(a.volume(), 6);
        EXPECT_TRUE(a.is_packed());
        EXPECT_EQ(a.range(1, 2).shape(), (qen::shape{1, 3}));
        EXPECT_EQ(element_text(a.range(1, 2)[0][2]), expected_text(d, 5));
        // Rows by index and by iteration.
        int rows = 0;
        for (auto it = a.begin(); it != a.end(); ++it, ++rows) {
            const nd::array row = *it;
            EXPECT_EQ(row.shape(), qen::shape{3});
            for (int k = 0; k < 3; ++k) EXPECT_EQ(element_text(row[k]), expected_text(d, 3 * rows + k));
        }
        EXPECT_EQ(rows, 2);
        EXPECT_EQ(a.end() - a.begin(), 2);
        // Evaluation passes the array through.
        const nd::array evaluated = nd::eval(a);
        EXPECT_EQ(element_text(evaluated[1][1]), expected_text(d, 4));
        if (nd::is_numeric(d)) {
            EXPECT_EQ(evaluated.data().data(), a.data().data());
            check_raw_reads<std::uint8_t>(a);
            check_raw_reads<std::uint16_t>(a);
            check_raw_reads<std::uint32_t>(a);
            check_raw_reads<std::uint64_t>(a);
            EXPECT_EQ(a.value<double>(4), d == dtype::boolean ? 0 : 4);
        }
        // Views outlive the array they come from.
        const nd::array row = a[1];
        auto it = a.begin();
        a = nd::array();
        EXPECT_EQ(element_text(row[2]), expected_text(d, 5));
        EXPECT_EQ(element_text((*it)[0]), expected_text(d, 0));
    }
}

TEST(dense_array, str_elements_outlive_their_sources) {
    // make_dense drops the source arrays: the owner keeps their text alive (checked under ASan).
    const nd::array strings = make_dense(dtype::str);
    EXPECT_EQ(nd_test::text_of(strings[1][2]), text(5));
    EXPECT_THROW(strings.value<int>(0), nd::non_numeric_dtype);
    const nd::array bytes = make_dense(dtype::bytes);
    const nd::array last = bytes.range(1, 2)[0][2];
    EXPECT_EQ(last.dtype(), dtype::bytes);
    EXPECT_EQ(nd_test::text_of(last), text(5));
}

TEST(dense_array, maker_refuses_elements_that_do_not_fill_the_shape) {
    EXPECT_EQ(nd_test::invalid_operation_text(
                  [] { nd::array::from_vector_with_shape(boost::container::vector<int>{1, 2, 3}, qen::shape{2, 5}); }),
              "Invalid Operation: Can't make an array of shape [2, 5] from 3 elements.");
    EXPECT_THROW(nd::array::from_vector_with_shape(boost::container::vector<float>{1, 2, 3, 4}, qen::shape{3}),
                 nd::invalid_operation);
    EXPECT_NO_THROW(nd::array::from_vector_with_shape(boost::container::vector<float>{}, qen::shape{4, 0}));
    EXPECT_NO_THROW(nd::array::from_vector_with_shape(boost::container::vector<float>{7}, qen::shape{}));
}

TEST(dense_array, shapes_of_any_rank_and_empty_ranges) {
    boost::container::vector<double> v;
    for (int i = 0; i < 24; ++i) v.push_back(i);
    const nd::array a = nd::array::from_vector_with_shape(std::move(v), qen::shape{2, 1, 3, 4});
    EXPECT_TRUE(v.empty());  // taken over
    EXPECT_EQ(a[1].shape(), (qen::shape{1, 3, 4}));
    EXPECT_EQ(a[1][0][2][3].value<double>(0), 23);
    EXPECT_EQ(a.range(1, 2)[0][0][1].value<double>(2), 18);
    const nd::array none = a.range(1, 1);
    EXPECT_EQ(none.shape(), (qen::shape{0, 1, 3, 4}));
    EXPECT_EQ(none.data().size(), 0u);
    const nd::array empty = nd::array::from_vector_with_shape(boost::container::vector<float>{}, qen::shape{0});
    EXPECT_EQ(empty.data().size(), 0u);
    EXPECT_TRUE(empty.begin() == empty.end());
}

TEST(dense_array, rows_of_zero_bytes_still_count) {
    const nd::array a = nd::array::from_vector_with_shape(boost::container::vector<float>{}, qen::shape{3, 0});
    EXPECT_EQ(a.end() - a.begin(), 3);
    EXPECT_EQ(nd::impl::inner_iterator_distance(a.end(), a.begin()), 3);
    int rows = 0;
    for (const nd::array& row : a) {
        EXPECT_EQ(row.shape(), qen::shape{0});
        ++rows;
    }
    EXPECT_EQ(rows, 3);
}

// An array without its own iteration (a cast) walks by index: its iterator holds the array, so
// iterating a temporary reads live memory (checked under ASan).
TEST(dense_array, iterator_of_a_temporary_array_stays_valid) {
    const nd::array source =
        nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>{1, 2, 3, 4, 5, 6}, qen::shape{3, 2});
    auto it = nd::cast(dtype::float64, nd::array::from_vector_with_shape(
                                           boost::container::vector<std::int32_t>{1, 2, 3, 4, 5, 6}, qen::shape{3, 2}))
                  .begin();
    const auto end = nd::cast(dtype::float64, source).end();
    ++it;
    EXPECT_EQ((*it).value<double>(1), 4.0);
    EXPECT_EQ(end - it, 2);
    ++it;
    ++it;
    EXPECT_TRUE(it == end);
}

// The element readers walk ragged arrays in 64-bit counts and stop at the last row.
TEST(dense_array, ragged_walk_of_the_16_bit_readers) {
    const auto row = [](std::vector<float> v) {
        const auto n = static_cast<std::int64_t>(v.size());
        return nd::array::from_vector_with_shape(boost::container::vector<float>(v.begin(), v.end()), qen::shape{n});
    };
    const nd::array ragged = nd::make_dynamic_array(std::vector<nd::array>{row({1, 2}), row({}), row({3, 4, 5})});
    EXPECT_EQ(ragged.value<base::float16>(1).bits, 0x4000);  // 2
    EXPECT_EQ(ragged.value<base::float16>(2).bits, 0x4200);  // 3, past the empty row
    EXPECT_EQ(ragged.value<base::bfloat16>(4).bits, 0x40A0);  // 5
    EXPECT_THROW(ragged.value<base::float16>(5), nd::index_out_of_bounds);
    EXPECT_EQ(nd::make_dynamic_array(std::vector<nd::array>{row({1, 2}), row({3, 4, 5})}).value<base::float16>(3).bits,
              0x4400);  // 4
    // Nested: the position is reduced at every level.
    const nd::array nested = nd::make_dynamic_array(std::vector<nd::array>{ragged, ragged});
    EXPECT_EQ(nested.value<base::float16>(7).bits, 0x4200);
    EXPECT_THROW(nested.value<base::bfloat16>(10), nd::index_out_of_bounds);
}

}  // namespace
