#include <gtest/gtest.h>

#include "nd/impl/buffer_array.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/empty_array.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/impl/vector_array.hpp"
#include "test_util.hpp"

#include <cstring>

namespace {

using nd::dtype;
using nd_test::elements;
using nd_test::invalid_operation_text;
using nd_test::text_of;

nd::array floats(std::vector<float> values, const qen::shape& shape) {
    return nd::array::from_vector_with_shape(std::move(values), shape);
}

TEST(string_arrays, inline_below_40_bytes) {
    const nd::array empty = nd::array::from_string("");
    EXPECT_EQ(empty.kind(), nd::storage_kind::inline_value);
    EXPECT_EQ(empty.payload().size(), 0u);

    const std::string s39(39, 'q'), s40(40, 'r');
    const nd::array short_text = nd::array::from_string(s39);
    const nd::array long_text = nd::array::from_string(s40);
    EXPECT_EQ(short_text.kind(), nd::storage_kind::inline_value);
    EXPECT_EQ(long_text.kind(), nd::storage_kind::inline_holder);
    for (const auto* a : {&short_text, &long_text}) {
        EXPECT_EQ(a->ndim(), 0);
        EXPECT_EQ(a->dtype(), dtype::str);
        EXPECT_TRUE(a->is_packed());
    }
    EXPECT_EQ(text_of(short_text), s39);
    EXPECT_EQ(text_of(long_text), s40);

    const nd::array abc = nd::array::from_string(std::string("abc") + std::string(40, '-'));
    EXPECT_EQ(abc.holder()->raw_value_8(2), 'c');
    std::uint16_t first_two;
    std::memcpy(&first_two, "ab", 2);
    EXPECT_EQ(abc.holder()->raw_value_16(0), first_two);
}

TEST(string_arrays, lists) {
    const nd::array list = nd::make_string_vector_array({"one", "two", std::string(50, 'x')});
    EXPECT_EQ(list.ndim(), 1);
    EXPECT_EQ(list.shape(), qen::shape{3});
    EXPECT_TRUE(list.is_dynamic());
    EXPECT_FALSE(list.is_packed());
    EXPECT_EQ(list[1].ndim(), 0);
    EXPECT_EQ(text_of(list[1]), "two");
    std::vector<std::string> seen;
    for (auto it = list.begin(); it != list.end(); ++it) {
        seen.push_back(text_of(*it));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", std::string(50, 'x')}));
    EXPECT_EQ(list.volume(), 3);
    EXPECT_EQ(invalid_operation_text([&] { list.data(); }),
              "Invalid Operation: data() method is not implemented for this array.");
    EXPECT_EQ(invalid_operation_text([&] { list.range(0, 1); }),
              "Invalid Operation: range() method is not implemented for this array.");
    EXPECT_THROW(list.holder()->raw_value_8(0), nd::non_numeric_dtype);
    EXPECT_THROW(nd::eval(list), nd::invalid_dynamic_eval);
}

TEST(buffer_arrays, views_share_the_owner) {
    std::vector<float> values{0, 1, 2, 3, 4, 5};
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(24);
    std::memcpy(bytes->data(), values.data(), 24);
    nd::array row;
    {
        const nd::array a = nd::make_buffer_array(base::read_buffer(bytes), qen::shape{2, 3}, dtype::float32);
        EXPECT_EQ(a.ndim(), 2);
        EXPECT_TRUE(a.is_packed());
        EXPECT_EQ(a[1].data().data(), bytes->data() + 12);
        EXPECT_EQ(a.range(1, 2).shape(), (qen::shape{1, 3}));
        row = a[1];
        EXPECT_EQ(invalid_operation_text([&] { a.value<nd::dict>(0); }),
                  "Invalid Operation: Can't convert array value to dict.");
    }
    bytes.reset();
    EXPECT_EQ(elements(row), (std::vector<double>{3, 4, 5}));

    const auto ten = base::read_buffer::copy_of(std::vector<std::uint8_t>(10, 1));
    EXPECT_EQ(nd::make_flat_buffer_array(ten, dtype::int32).shape(), qen::shape{2});
    EXPECT_EQ(nd::make_flat_buffer_array(base::read_buffer::from_string("hello"), dtype::str).shape(), qen::shape{5});
    EXPECT_EQ(nd::make_buffer_array(ten, qen::shape{}, dtype::bytes).data().size(), 10u);
    EXPECT_THROW(nd::make_flat_buffer_array(ten, static_cast<dtype>(30)), nd::unknown_dtype);
    EXPECT_EQ(nd::make_flat_buffer_array({}, dtype::float64).shape(), qen::shape{0});

    const nd::array none = nd::make_buffer_array({}, qen::shape{4, 2}, dtype::object);
    EXPECT_TRUE(none.is_none());
    EXPECT_EQ(none.shape(), (qen::shape{0, 0}));

    // One serialised dictionary becomes a dictionary scalar whatever the shape; parsed on use.
    const nd::array object = nd::make_buffer_array(base::read_buffer::from_string(R"({"a": 1})"), qen::shape{3}, dtype::object);
    EXPECT_EQ(object.ndim(), 0);
    EXPECT_EQ(object.dtype(), dtype::object);
    const nd::dict d = object.value<nd::dict>(0);
    EXPECT_TRUE(d.get()->serialized());
    EXPECT_EQ(d.serialize(), R"({"a": 1})");
    EXPECT_EQ(d.at("a").value<int>(0), 1);
}

// Outside bytes are checked: a length that does not match the shape, and object arrays over
// raw bytes, are refused instead of read out of bounds or as dictionary handles.
TEST(buffer_arrays, refuse_bytes_that_do_not_fit) {
    const auto ten = base::read_buffer::copy_of(std::vector<std::uint8_t>(10, 1));
    try {
        nd::make_buffer_array(ten, qen::shape{2, 2}, dtype::float32);
        FAIL();
    } catch (const nd::exception& e) {
        EXPECT_EQ(e.message(), "A buffer of 10 bytes does not hold a float32 array of shape (2, 2) (16 bytes).");
    }
    EXPECT_THROW(nd::make_buffer_array(ten, qen::shape{-1}, dtype::uint8), nd::exception);
    EXPECT_THROW(nd::make_buffer_array(ten, qen::shape::unknown(), dtype::uint8), nd::exception);
    try {
        nd::make_flat_buffer_array(base::read_buffer::copy_of(std::vector<std::uint8_t>(32, 0xAB)), dtype::object);
        FAIL();
    } catch (const nd::exception& e) {
        EXPECT_EQ(e.message(), "Can't make an object array over raw bytes.");
    }
    const nd::array text = nd::make_flat_buffer_array(base::read_buffer::from_string(std::string(32, 'x')), dtype::str);
    EXPECT_THROW(text.value<nd::dict>(0), nd::invalid_operation);
}

TEST(dynamic_arrays, rows_of_different_shapes) {
    const nd::array a = nd::make_dynamic_array(std::vector<nd::array>{
        floats({1, 2}, {2}), floats({3, 4, 5}, {3}), floats({6, 7, 8, 9}, {1, 4})});
    EXPECT_EQ(a.ndim(), 2);
    EXPECT_EQ(a.dtype(), dtype::float32);
    EXPECT_TRUE(a.is_dynamic());
    EXPECT_EQ(a.shape(), qen::shape{3});
    EXPECT_EQ(a[2].shape(), (qen::shape{1, 4}));
    EXPECT_EQ(a.volume(), 9);
    EXPECT_EQ(a.value<int>(5), 6);  // element 0 of the third row
    EXPECT_EQ(a.value<int>(4), 5);
    EXPECT_EQ(a.holder()->raw_value_64(1), 3u);
    EXPECT_EQ(nd::full_shape(a), (qen::shape{3, 2}));
    std::vector<std::int64_t> sizes;
    for (const auto& row : a) {
        sizes.push_back(row.volume());
    }
    EXPECT_EQ(sizes, (std::vector<std::int64_t>{2, 3, 4}));
    EXPECT_THROW(nd::eval(a), nd::invalid_dynamic_eval_shapes_missmatch);

    nd::array mixed = a;
    EXPECT_EQ(mixed.effective_dtype(), dtype::float32);
    EXPECT_TRUE(mixed.is_dynamic());

    const nd::array empty = nd::make_dynamic_array(std::vector<nd::array>{});
    EXPECT_EQ(empty.ndim(), 1);
    EXPECT_EQ(empty.dtype(), dtype::uint8);
    EXPECT_EQ(empty.shape(), qen::shape{0});
    EXPECT_TRUE(empty.begin() == empty.end());
    EXPECT_EQ(invalid_operation_text([&] { a.range(0, 1); }),
              "Invalid Operation: range() method is not implemented for this array.");
}

// Rows whose dtype differs from row 0 are converted when the array is evaluated, not copied as
// raw bits.
TEST(dynamic_arrays, evaluation_converts_rows_to_one_dtype) {
    const nd::array a = nd::make_dynamic_array(std::vector<nd::array>{
        floats({1.5f, 2.5f}, {2}),
        nd::array::from_vector_with_shape(boost::container::vector<std::int64_t>{3, -4}, qen::shape{2}),
        nd::array::from_vector_with_shape(boost::container::vector<std::uint8_t>{7, 8}, qen::shape{2})});
    const nd::array dense = nd::eval(a);
    EXPECT_EQ(dense.dtype(), dtype::float32);
    EXPECT_EQ(dense.shape(), (qen::shape{3, 2}));
    EXPECT_EQ(elements(dense), (std::vector<double>{1.5, 2.5, 3, -4, 7, 8}));

    nd::array evaluated_in_place = a;
    EXPECT_EQ(evaluated_in_place.effective_dtype(), dtype::float32);
    EXPECT_FALSE(evaluated_in_place.is_dynamic());

    const nd::array with_none = nd::make_dynamic_array(std::vector<nd::array>{floats({1}, {1}), nd::make_none_array(dtype::float32, 1)});
    EXPECT_THROW(nd::eval(with_none), nd::invalid_dynamic_eval);
}

TEST(dynamic_arrays, effective_dtype_skips_object_rows) {
    nd::array a = nd::make_dynamic_array(std::vector<nd::array>{
        nd::make_empty_array(dtype::object, qen::shape{2}), floats({1, 2, 3}, {3})});
    EXPECT_EQ(a.dtype(), dtype::object);
    EXPECT_EQ(a.effective_dtype(), dtype::float32);
}

TEST(repeated_arrays, one_value_many_rows) {
    const nd::array value = nd::array::from_vector_with_shape(boost::container::vector<std::int64_t>{7, 8}, qen::shape{2});
    const nd::array a = nd::make_repeated_array(value, 5);
    EXPECT_EQ(a.ndim(), 2);
    EXPECT_EQ(a.dtype(), dtype::int64);
    EXPECT_EQ(a.shape(), qen::shape{5});
    EXPECT_EQ(a.kind(), nd::storage_kind::shared_holder);
    EXPECT_EQ(elements(a[4]), (std::vector<double>{7, 8}));
    EXPECT_EQ(a.holder()->raw_value_64(3), 7u);
    EXPECT_EQ(a.end() - a.begin(), 5);
    int rows = 0;
    for (const auto& row : a) {
        EXPECT_EQ(row.value<int>(1), 8);
        ++rows;
    }
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(nd::eval(a).shape(), (qen::shape{5, 2}));
    EXPECT_EQ(invalid_operation_text([&] { a.data(); }),
              "Invalid Operation: data() method is not implemented for this array.");
}

TEST(empty_arrays, read_as_zero) {
    const nd::array a = nd::make_empty_array(dtype::float32, {2, 3});
    EXPECT_EQ(a.ndim(), 2);
    EXPECT_EQ(a.kind(), nd::storage_kind::inline_holder);
    EXPECT_FALSE(a.is_packed() || a.is_dynamic() || a.is_none());
    EXPECT_EQ(elements(a), std::vector<double>(6, 0.0));
    EXPECT_EQ(invalid_operation_text([&] { a.data(); }),
              "Invalid Operation: data() method is not implemented for this array.");
    EXPECT_EQ(elements(nd::eval(a)), std::vector<double>(6, 0.0));

    const nd::array ints = nd::make_empty_array(dtype::int64, {5});
    for (const std::int64_t i : {0, 4, 7, -1}) {
        const nd::array e = ints[i];
        EXPECT_EQ(e.kind(), nd::storage_kind::inline_value);
        EXPECT_EQ(e.dtype(), dtype::int64);
        EXPECT_EQ(e.value<std::int64_t>(0), 0);
    }
    EXPECT_EQ(nd::make_empty_array(dtype::float64, {2, 3, 4})[0].shape(), (qen::shape{3, 4}));
    EXPECT_EQ(nd_test::text_of(nd::make_empty_array(dtype::str, {2})[1]), "");
    const nd::array object_row = nd::make_empty_array(dtype::object, {2})[0];
    EXPECT_EQ(object_row.dtype(), dtype::object);
    EXPECT_TRUE(object_row.value<nd::dict>(0).is_null());
    EXPECT_TRUE(nd::make_empty_array(dtype::object, {3}).value<nd::dict>(2).is_null());
    EXPECT_EQ(nd::make_empty_array(dtype::bytes, {2})[0].ndim(), 0);
    EXPECT_EQ(invalid_operation_text([] { nd::make_empty_array(dtype::uint8, {2}).value<nd::dict>(0); }),
              "Invalid Operation: Can't convert array value to dict.");
    EXPECT_EQ(nd::make_empty_array(dtype::uint8, {2, 2}).holder()->raw_value_16(3), 0);
    EXPECT_THROW(nd::make_empty_array(dtype::str, {4}).value<int>(1), nd::non_numeric_dtype);

    int rows = 0;
    const nd::array grid = nd::make_empty_array(dtype::int16, {3, 2});
    for (const auto& row : grid) {
        EXPECT_EQ(row.shape(), qen::shape{2});
        ++rows;
    }
    EXPECT_EQ(rows, 3);
    try {
        nd::make_empty_array(dtype::unknown, {1});
        FAIL();
    } catch (const nd::unknown_dtype& e) {
        EXPECT_EQ(e.message(), "Dtype is unknown.");
    }
    nd::array big = nd::make_empty_array(dtype::uint8, {1, 2, 3, 4, 5});
    const nd::array copy = big;
    big = nd::array();
    EXPECT_EQ(copy.shape(), (qen::shape{1, 2, 3, 4, 5}));
}

TEST(transformed_arrays, forward_to_the_source) {
    const nd::array source = floats({0, 1, 2, 3, 4, 5}, {3, 2});
    const nd::array a = nd::make_array_with_transform(source, {1, 2, 3});
    EXPECT_EQ(a.ndim(), 2);
    EXPECT_TRUE(a.has_eval());
    EXPECT_FALSE(a.is_packed());
    EXPECT_EQ(a.holder()->raw_value_32(5), 5u);
    EXPECT_EQ(elements(a[2]), (std::vector<double>{4, 5}));
    EXPECT_EQ(nd::eval(a).data().data(), source.data().data());
    EXPECT_EQ(invalid_operation_text([&] { a.data(); }),
              "Invalid Operation: data() method is not implemented for this array.");
    EXPECT_EQ(nd::impl_cast<nd::impl::array_with_transform>(nd::array(a))->transform, (std::vector<std::int32_t>{1, 2, 3}));
    int rows = 0;
    for (const auto& row : a) {
        EXPECT_EQ(row.value<int>(0), 2 * rows++);
    }
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(invalid_operation_text([] { nd::make_array_with_transform(nd::array(), {}); }),
              "Invalid Operation: Null array");
    const nd::array dynamic = nd::make_array_with_transform(nd::make_string_vector_array({"a"}), {});
    EXPECT_TRUE(dynamic.is_dynamic());
}

TEST(vector_arrays, uint32_values_and_shapes) {
    const nd::array v = nd::make_uint32_vector_array({10, 11, 12, 13, 14});
    EXPECT_EQ(v.dtype(), dtype::uint32);
    EXPECT_EQ(v.data().size(), 20u);
    EXPECT_EQ(v.range(1, 4).shape(), qen::shape{3});
    EXPECT_EQ(v.range(1, 4).value<int>(0), 11);

    const nd::array s = nd::shape_to_array(nd::make_empty_array(dtype::float32, {2, 3, 4}));
    EXPECT_EQ(s.dtype(), dtype::uint32);
    EXPECT_EQ(elements(s), (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(s.data().size(), 12u);
    EXPECT_EQ(nd::shape_to_array(nd::array::scalar(1)).shape(), qen::shape{0});
    EXPECT_EQ(elements(nd::shape_to_array(nd::make_empty_array(dtype::uint8, {1, 2, 3, 4, 5}))),
              (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(invalid_operation_text([] { nd::shape_to_array(nd::array()); }), "Invalid Operation: Null array");
}

TEST(empty_dynamic_arrays, none_rows_and_zero_rows) {
    const nd::array none_rows = nd::make_empty_dynamic_array(3, dtype::uint8);
    EXPECT_EQ(none_rows.size(), 3);
    EXPECT_TRUE(none_rows.is_dynamic());
    int count = 0;
    for (const auto& row : none_rows) {
        EXPECT_TRUE(row.is_none());
        ++count;
    }
    EXPECT_EQ(count, 3);
    EXPECT_EQ(none_rows.holder()->raw_value_8(1), 0);
    EXPECT_THROW(nd::make_empty_dynamic_array(2, dtype::str).holder()->raw_value_8(0), nd::non_numeric_dtype);

    const nd::array shaped = nd::make_empty_dynamic_array(dtype::float32, std::vector<qen::shape>{{2, 2}, {3}});
    EXPECT_EQ(shaped.ndim(), 3);
    EXPECT_EQ(shaped.size(), 2);
    EXPECT_EQ(shaped[1].shape(), qen::shape{3});
    EXPECT_EQ(elements(shaped[1]), std::vector<double>(3, 0.0));
    EXPECT_EQ(shaped.holder()->raw_value_32(1), 0u);

    static const unsigned int entries[] = {2, 2, 4, 5, 1, 9};
    const nd::array table = nd::make_empty_dynamic_array(dtype::uint16, qen::shape_array<unsigned int>{nullptr, entries, 6, 3});
    EXPECT_EQ(table.size(), 10);
    EXPECT_EQ(table.ndim(), 3);
    for (std::int64_t r = 0; r < 10; ++r) {
        EXPECT_EQ(table[r].shape(), r <= 4 ? (qen::shape{2, 2}) : (qen::shape{5, 1})) << r;
    }
    EXPECT_EQ(nd::make_empty_dynamic_array(dtype::uint16, qen::shape_array<unsigned int>{}).size(), 0);
}

}  // namespace
