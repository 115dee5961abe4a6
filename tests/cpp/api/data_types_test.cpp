#include <gtest/gtest.h>

#include "api/data_types.hpp"
#include "api/exception.hpp"

#include <string>

namespace {

using velari_api::type_or_name;

struct name_case {
    const char* name;
    nd::dtype dtype;
};

TEST(data_types, names_read_in_any_ascii_case_as_scalar_types) {
    const name_case cases[] = {
        {"int8", nd::dtype::int8},       {"INT16", nd::dtype::int16},     {"Int32", nd::dtype::int32},
        {"int64", nd::dtype::int64},     {"uint8", nd::dtype::uint8},     {"UInt16", nd::dtype::uint16},
        {"uint32", nd::dtype::uint32},   {"uint64", nd::dtype::uint64},   {"float16", nd::dtype::float16},
        {"Float32", nd::dtype::float32}, {"FLOAT64", nd::dtype::float64}, {"bool", nd::dtype::boolean},
        {"Boolean", nd::dtype::boolean}, {"text", nd::dtype::str},        {"bytes", nd::dtype::bytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(velari_api::type_from_string(c.name), nd::type::scalar(c.dtype));
    }
}

TEST(data_types, unknown_names_fail_with_the_callers_spelling) {
    for (const char* name : {"str", "object", "bfloat16", "Float", "", "int8 ", "BFloat16", "unknown"}) {
        SCOPED_TRACE(name);
        try {
            velari_api::type_from_string(name);
            ADD_FAILURE() << "accepted";
        } catch (const velari_api::unknown_string_type& e) {
            EXPECT_EQ(std::string(e.what()), std::string("The string '") + name + "' is not convertible to data type.");
        }
    }
}

TEST(data_types, array_types_keep_only_the_element_of_their_dtype) {
    const type_or_name shaped = nd::type::with_shape(nd::dtype::int32, qen::shape{2, 2});
    struct array_case {
        nd::type made;
        const char* text;
    };
    const array_case cases[] = {
        {velari_api::array_type(type_or_name(std::string("Float32")), std::uint8_t{2}),
         "array(dtype=float32, shape=(None, None))"},
        {velari_api::array_type(shaped, std::uint8_t{3}), "array(dtype=int32, shape=(None, None, None))"},
        {velari_api::array_type(type_or_name(std::string("text")), std::uint8_t{0}), "text"},
        {velari_api::array_type(type_or_name(nd::type::scalar(nd::dtype::int64)), std::vector<std::int32_t>{3, -1}),
         "array(dtype=int64, shape=(3, None))"},
        {velari_api::array_type(type_or_name(std::string("boolean")), std::vector<std::int32_t>{2, 3}),
         "array(dtype=bool, shape=(2, 3))"},
        {velari_api::array_type(type_or_name(std::string("uint8")), std::vector<std::int32_t>{-2}),
         "array(dtype=uint8, shape=(unknown))"},
        {velari_api::array_type(type_or_name(std::string("uint8")), std::vector<std::int32_t>{}), "uint8"},
        {velari_api::array_type(type_or_name(std::string("bool"))), "array(dtype=bool, shape=(unknown))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nd::type_repr(c.made), c.text);
    }
    EXPECT_THROW(velari_api::array_type(type_or_name(std::string("str")), std::uint8_t{1}),
                 velari_api::unknown_string_type);
}

TEST(data_types, struct_fields_follow_name_order_and_keep_whole_types) {
    const auto inner = velari_api::struct_type({{"y", std::string("int8")}, {"x", std::string("int8")}});
    const auto made = velari_api::struct_type(
        {{"b", std::string("int32")},
         {"a", nd::type::with_shape(nd::dtype::float32, qen::shape{-1, 3})},
         {"p", inner}});
    EXPECT_EQ(made.shape(), qen::shape());
    ASSERT_NE(made.schema_ptr(), nullptr);
    EXPECT_EQ(nd::type_repr(made),
              "a: array(dtype=float32, shape=(None, 3))\n"
              "b: int32\n"
              "p:\n"
              "    x: int8\n"
              "    y: int8");
    // The nested schema is shared, not copied.
    EXPECT_EQ(made.schema_ptr()->at("p").schema_ptr(), inner.schema_ptr());
    EXPECT_EQ(nd::type_repr(velari_api::struct_type({})), "");

    // The first unreadable field in name order names itself; nothing is returned.
    try {
        velari_api::struct_type({{"z", std::string("nope")}, {"c", std::string("Wrong")}, {"a", std::string("int8")}});
        ADD_FAILURE() << "accepted";
    } catch (const velari_api::unknown_string_type& e) {
        EXPECT_STREQ(e.what(), "The string 'Wrong' is not convertible to data type.");
    }
}

}  // namespace
