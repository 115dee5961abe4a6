#include <gtest/gtest.h>

#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/empty_array.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/json/json_array.hpp"
#include "nd/types/validate.hpp"
#include "test_util.hpp"

namespace {

using nd::dtype;

nd::array parse(std::string_view text) { return nd::from_json(qen::const_json::parse(text)); }

nd::type struct_of(std::vector<std::pair<std::string, nd::type>> members, std::uint8_t ndim = 0) {
    nd::schema s;
    for (auto& [name, t] : members) {
        s.insert_member(name, t);
    }
    return nd::type::array(std::make_shared<const nd::schema>(std::move(s)), ndim);
}

template <class F>
std::string error_text(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

const nd::type int_pair = struct_of({{"a", nd::type::scalar(dtype::int64)}, {"c", nd::type::scalar(dtype::int64)}});

TEST(validate, single_values) {
    const nd::array floats = nd::array::from_vector_with_shape(std::vector<float>{1, 2}, qen::shape{2});
    const struct {
        nd::type t;
        nd::array value;
        std::string error;
    } cases[] = {
        {nd::type(dtype::float32), nd::array(), "no error"},
        {nd::type::scalar(dtype::int32), nd::array(), "Invalid Operation: Null array"},
        {nd::type::array(dtype::float32, 1), nd::make_none_array(dtype::object, 0), "no error"},
        {nd::type::scalar(dtype::str), nd::make_none_array(dtype::object, 0), "no error"},
        {nd::type::scalar(dtype::bytes), nd::make_none_array(dtype::object, 0), "no error"},
        {nd::type::scalar(dtype::int32), nd::make_none_array(dtype::object, 0), "Invalid Operation: None value for scalar type"},
        {int_pair, nd::make_none_array(dtype::object, 0), "Invalid Operation: None value for scalar type"},
        {nd::type::scalar(dtype::int8), nd::array::scalar(2.5), "no error"},
        {nd::type::scalar(dtype::int8), nd::array::from_string("x"), "Cannot cast from type str to type int8"},
        {nd::type::scalar(dtype::int8), floats, "Data must have 0 dimensions provided 1"},
        {int_pair, parse(R"({"a": 1, "b": 2})"), "Key 'b' does not exists in schema."},
        {struct_of({{"a", nd::type::scalar(dtype::int64)}, {"b", nd::type::scalar(dtype::int64)}, {"c", nd::type::scalar(dtype::int64)}}),
         parse(R"({"a": 1, "b": 2})"), "Schema has 3 key(s), while provided 2."},
        {int_pair, parse(R"({"a": 1, "c": "x"})"), "Cannot cast from type str to type int64 for key 'c'"},
        {int_pair, parse(R"({"a": 1, "c": null})"), "Invalid Operation: None value for scalar type"},
        {struct_of({{"p", int_pair}}), parse(R"({"p": {"a": 1, "c": 2.5}})"), "no error"},
        {struct_of({{"p", int_pair}}), parse(R"({"p": {"a": 1}})"), "Schema has 2 key(s), while provided 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nd::type_repr(c.t));
        EXPECT_EQ(error_text([&] { nd::validate_type(c.t, c.value); }), c.error);
    }
}

// A type with dimensions checks and converts every dictionary, not only the first.
TEST(validate, every_dictionary_of_a_list) {
    const nd::type list_of_pairs = struct_of({{"a", nd::type::scalar(dtype::int64)}, {"c", nd::type::scalar(dtype::int64)}}, 1);
    const nd::array good = nd::make_dynamic_array(std::vector<nd::array>{parse(R"({"a": 1, "c": 2})"), parse(R"({"c": 4, "a": 3})")});
    const nd::array bad = nd::make_dynamic_array(std::vector<nd::array>{parse(R"({"a": 1, "c": 2})"), parse(R"({"a": 3, "z": 4})")});
    EXPECT_EQ(error_text([&] { nd::validate_type(list_of_pairs, good); }), "no error");
    EXPECT_EQ(error_text([&] { nd::validate_type(list_of_pairs, bad); }), "Key 'z' does not exists in schema.");

    const nd::array converted = nd::convert_to_type(list_of_pairs, good);
    EXPECT_EQ(converted.size(), 2);
    EXPECT_EQ(converted.value<nd::dict>(1).at("a").value<int>(0), 3);
    EXPECT_EQ(converted.value<nd::dict>(1).at("c").dtype(), dtype::int64);
}

TEST(validate, batches) {
    const nd::array none_rows = nd::make_empty_dynamic_array(3, dtype::float32);
    EXPECT_EQ(error_text([&] { nd::validate_batch_type(nd::type::array(dtype::int8, 1), none_rows); }), "no error");
    const nd::array mixed = nd::make_dynamic_array(std::vector<nd::array>{nd::array::scalar(1.0f), nd::make_none_array(dtype::float32, 0)});
    EXPECT_EQ(error_text([&] { nd::validate_batch_type(nd::type::scalar(dtype::int32), mixed); }),
              "Invalid Operation: None value for scalar type");
    const nd::array rows = nd::array::from_vector_with_shape(std::vector<float>{1, 2, 3, 4}, qen::shape{2, 2});
    EXPECT_EQ(error_text([&] { nd::validate_batch_type(nd::type::array(dtype::int8, 1), rows); }), "no error");
    EXPECT_EQ(error_text([&] { nd::validate_batch_type(nd::type::array(dtype::int8, 2), rows); }),
              "Data must have 3 dimensions provided 2");
    EXPECT_EQ(error_text([&] { nd::validate_batch_type(nd::type::array(dtype::str, 1), rows); }),
              "Cannot cast from type float32 to type str");
    const nd::array dicts = nd::make_dynamic_array(std::vector<nd::array>{parse(R"({"a": 1, "c": 2})"), parse(R"({"a": 1})")});
    EXPECT_EQ(error_text([&] { nd::validate_batch_type(int_pair, dicts); }), "Schema has 2 key(s), while provided 1.");
}

TEST(convert, values_and_batches) {
    const nd::array none = nd::convert_to_type(nd::type(dtype::float32), nd::make_none_array(dtype::object, 0));
    EXPECT_TRUE(none.is_none());
    EXPECT_EQ(none.ndim(), 255);
    EXPECT_EQ(none.dtype(), dtype::float32);
    const nd::array cast = nd::convert_to_type(nd::type::scalar(dtype::int8), nd::array::scalar(2.75));
    EXPECT_EQ(cast.dtype(), dtype::int8);
    EXPECT_EQ(cast.value<int>(0), 2);

    const nd::array dict = nd::convert_to_type(int_pair, parse(R"({"c": 2.5, "a": 1})"));
    EXPECT_EQ(dict.ndim(), 0);
    EXPECT_EQ(dict.value<nd::dict>(0).keys(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(dict.value<nd::dict>(0).at("c").dtype(), dtype::int64);
    EXPECT_EQ(error_text([&] { nd::convert_to_schema(int_pair, parse(R"({"z": 1})")); }), "map::at:  key not found");

    const nd::array batch = nd::make_dynamic_array(std::vector<nd::array>{parse(R"({"a": 1, "c": 2})"), nd::make_none_array(dtype::object, 0),
                                                                          parse(R"({"a": 3, "c": 4})")});
    const nd::array converted = nd::convert_batch_to_type(int_pair, batch);
    EXPECT_TRUE(converted.is_dynamic());
    EXPECT_EQ(converted.size(), 3);
    EXPECT_TRUE(converted[1].is_none());
    EXPECT_EQ(converted[2].value<nd::dict>(0).at("a").value<int>(0), 3);
    const nd::array empty = nd::convert_batch_to_type(int_pair, nd::make_dynamic_array(std::vector<nd::array>{}));
    EXPECT_EQ(empty.ndim(), 1);
    EXPECT_EQ(empty.dtype(), dtype::uint8);

    const nd::array rows = nd::make_dynamic_array(std::vector<nd::array>{
        nd::array::from_vector_with_shape(std::vector<float>{1.5f}, qen::shape{1}), nd::make_none_array(dtype::float32, 1)});
    const nd::array ints = nd::convert_batch_to_type(nd::type::array(dtype::int32, 1), rows);
    EXPECT_EQ(ints[0].dtype(), dtype::int32);
    EXPECT_TRUE(ints[1].is_none());
    EXPECT_EQ(nd::convert_batch_to_type(nd::type::array(dtype::int16, 1),
                                        nd::array::from_vector_with_shape(std::vector<float>{1, 2}, qen::shape{2, 1}))
                  .dtype(),
              dtype::int16);
}

}  // namespace
