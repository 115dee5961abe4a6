#include <gtest/gtest.h>

#include <stdexcept>

#include "nd/impl/buffer_array.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/scalar_array.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/json/json_array.hpp"
#include "test_util.hpp"

namespace {

using nd::dtype;
using nd_test::text_of;

nd::array parse(std::string_view text) { return nd::from_json(qen::const_json::parse(text)); }

std::string to_json(const nd::array& a) { return nd::impl::array_to_json(a).to_string(); }

TEST(from_json, scalars_objects_and_lazy_arrays) {
    const nd::array a = parse(R"([1, 2.5, true, "x", null, {"k": 3}])");
    EXPECT_EQ(a.shape(), qen::shape{6});
    EXPECT_EQ(a.ndim(), 255);
    EXPECT_EQ(a.dtype(), dtype::object);
    EXPECT_TRUE(a.is_dynamic());
    EXPECT_EQ(a[0].dtype(), dtype::int64);
    EXPECT_EQ(a[1].value<double>(0), 2.5);
    EXPECT_EQ(a[2].dtype(), dtype::boolean);
    EXPECT_EQ(text_of(a[3]), "x");
    EXPECT_TRUE(a[4].is_none());
    EXPECT_EQ(a[4].dtype(), dtype::object);
    EXPECT_EQ(a[5].ndim(), 0);
    EXPECT_EQ(a[5].value<nd::dict>(0).at("k").value<int>(0), 3);
    EXPECT_EQ(a.holder()->raw_value_8(1), 2);
    EXPECT_THROW(a.holder()->raw_value_8(3), nd::non_numeric_dtype);
    try {
        (void)a[6];
        FAIL();
    } catch (const qen::exception& e) {
        EXPECT_EQ(e.message(), "Index out of range");
    }
    EXPECT_EQ(parse("[[1, 2], [3]]")[0].shape(), qen::shape{2});
    const nd::array empty = parse("[]");
    EXPECT_EQ(empty.shape(), qen::shape{0});
    EXPECT_TRUE(empty.begin() == empty.end());
    EXPECT_EQ(parse(fmt::format("\"{}\"", std::string(39, 'a'))).kind(), nd::storage_kind::inline_value);
    EXPECT_EQ(parse(fmt::format("\"{}\"", std::string(40, 'a'))).kind(), nd::storage_kind::inline_holder);
}

// Integers keep their value: 64-bit ids and millisecond timestamps no longer become null arrays.
TEST(from_json, integers_of_every_range) {
    const struct {
        std::string text;
        dtype d;
    } cases[] = {
        {"2147483647", dtype::int64},           {"-2147483648", dtype::int64},
        {"2147483648", dtype::uint64},          {"4294967295", dtype::uint64},
        {"1700000000123", dtype::int64},        {"-9223372036854775808", dtype::int64},
        {"9223372036854775807", dtype::int64},  {"18446744073709551615", dtype::uint64},
        {"1.0", dtype::float64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const nd::array a = parse(c.text);
        EXPECT_EQ(a.dtype(), c.d);
        EXPECT_EQ(to_json(a), c.text == "1.0" ? "1.0" : c.text);
    }
}

TEST(from_json, non_array_message) {
    const struct {
        qen::json value;
        std::string message;
    } cases[] = {
        {qen::json(7), "The given json '7' is not an array."},
        {qen::json(2.5), "The given json '2.500000' is not an array."},
        {qen::json("abc"), "The given json 'abc' is not an array."},
        {qen::json(true), "The given json 'true' is not an array."},
        {qen::json(), "The given json '' is not an array."},
        {qen::json::parse(R"({"a":[1]})"), R"(The given json '{"a":[1]}' is not an array.)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nd::non_array_json(c.value).message(), c.message);
    }
}

TEST(array_to_json, every_kind) {
    EXPECT_EQ(to_json(nd::array::from_vector_with_shape(std::vector<float>{1, 2, 3, 4}, qen::shape{2, 2})),
              "[[1.0,2.0],[3.0,4.0]]");
    EXPECT_EQ(to_json(nd::array::scalar(std::uint8_t{200})), "200");
    EXPECT_EQ(to_json(nd::array::scalar(std::int16_t{-5})), "-5");
    EXPECT_EQ(to_json(nd::array::scalar(std::uint64_t{1} << 63)), "9223372036854775808");
    EXPECT_EQ(to_json(nd::array::scalar(false)), "false");
    EXPECT_EQ(to_json(nd::array::scalar(base::float16::from_bits(0x3C00))), "1.0");
    EXPECT_EQ(to_json(nd::array::scalar(base::bfloat16::from_bits(0x3F80))), "1.0");
    EXPECT_EQ(to_json(nd::array::from_string("a\"b")), R"("a\"b")");
    EXPECT_EQ(to_json(nd::make_string_vector_array({"x", "y"})), R"(["x","y"])");
    EXPECT_EQ(to_json(nd::array::from_shared_data(nullptr, {}, qen::shape::unknown(), dtype::int8)), "[]");
    EXPECT_EQ(to_json(nd::array::from_shared_data(nullptr, {}, qen::shape{0}, dtype::bytes)), "[]");
    try {
        to_json(nd::array::from_shared_data(nullptr, {}, qen::shape{}, dtype::bytes));
        FAIL();
    } catch (const nd::invalid_operation& e) {
        EXPECT_EQ(e.message(), "Invalid Operation: Can't convert array of dtype 'bytes' to json");
    }
    EXPECT_THROW(to_json(nd::array()), nd::invalid_operation);
}

// None becomes JSON null, so null round-trips as null rather than as {}.
TEST(array_to_json, none_is_null) {
    EXPECT_EQ(to_json(nd::make_none_array(dtype::float32, 2)), "null");
    EXPECT_EQ(to_json(parse(R"({"a": null, "b": [null, 1]})")), R"({"a":null,"b":[null,1]})");
    EXPECT_TRUE(parse(to_json(parse("null"))).is_none());
}

TEST(array_to_json, objects_share_their_document) {
    const qen::const_json doc = qen::const_json::parse(R"({"a": {"b": 1}})");
    const nd::array a = nd::from_json(doc);
    EXPECT_EQ(nd::impl::array_to_json(a).document(), doc.document());
    const nd::dict mapped = nd::dict::from_map({{"n", nd::array::scalar(1.5)}, {"s", nd::array::from_string("t")}});
    EXPECT_EQ(to_json(nd::make_dict_array(mapped)), R"({"n":1.5,"s":"t"})");
}

TEST(dicts, kinds_and_texts) {
    const nd::dict doc = parse(R"({"b": 1, "a": [1, 2]})").value<nd::dict>(0);
    EXPECT_TRUE(doc.get()->json_available());
    EXPECT_FALSE(doc.get()->serialized());
    EXPECT_EQ(doc.keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(doc.contains("a"));
    EXPECT_EQ(doc.to_json_string(), R"({"b":1,"a":[1,2]})");

    const nd::dict text = nd::make_unsafe_serialized_dict(base::read_buffer::from_string(R"({"x": "y"})"));
    EXPECT_EQ(text.to_json_string(), R"({"x": "y"})");
    EXPECT_EQ(text_of(text.at("x")), "y");
    EXPECT_EQ(text.data().to_string(), R"({"x":"y"})");

    const nd::dict mapped = nd::dict::from_map({{"k", nd::array::scalar(std::int64_t{4})}});
    EXPECT_FALSE(mapped.get()->json_available());
    EXPECT_EQ(mapped.to_json_string(), R"({"k":4})");
    EXPECT_EQ(nd_test::invalid_operation_text([&] { mapped.data(); }),
              "Invalid Operation: data() method is not implemented for this array.");
    EXPECT_EQ(nd_test::invalid_operation_text([&] { mapped.serialize(); }),
              "Invalid Operation: serialize() method is not implemented for this array.");
    for (const nd::dict* d : {&doc, &text}) {
        try {
            d->at("missing");
            FAIL();
        } catch (const qen::exception& e) {
            EXPECT_EQ(e.message(), "Key not found");
        }
    }
    EXPECT_THROW(mapped.at("missing"), std::out_of_range);
    EXPECT_TRUE(nd::dicts_equal(parse(R"({"a": 1, "b": 2})").value<nd::dict>(0),
                                nd::make_unsafe_serialized_dict(base::read_buffer::from_string(R"({"b": 2.0, "a": 1})"))));
    EXPECT_FALSE(nd::dicts_equal(doc, text));
    EXPECT_TRUE(nd::dicts_equal(mapped, parse(R"({"k": 4})").value<nd::dict>(0)));
}

TEST(dicts, packed_reads_add_references) {
    const nd::dict first = parse(R"({"i": 0})").value<nd::dict>(0);
    const nd::dict third = parse(R"({"i": 2})").value<nd::dict>(0);
    const nd::array a = nd::array::from_vector_with_shape(boost::container::vector<nd::dict>{first, nd::dict(), third},
                                                          qen::shape{3});
    const long before = third.use_count();
    const nd::dict read = a.value<nd::dict>(2);
    EXPECT_EQ(read.get(), third.get());
    EXPECT_EQ(third.use_count(), before + 1);
    EXPECT_TRUE(a.value<nd::dict>(1).is_null());
    EXPECT_THROW(a.value<nd::dict>(3), nd::index_out_of_bounds);

    const nd::array rows = nd::make_dynamic_array(std::vector<nd::array>{nd::make_dict_array(first), nd::make_dict_array(third)});
    EXPECT_EQ(rows.value<nd::dict>(1).get(), third.get());
}

}  // namespace
