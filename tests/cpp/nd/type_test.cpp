#include <gtest/gtest.h>

#include "nd/types/type.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

namespace {

using nd::dtype;

std::shared_ptr<const nd::schema> schema_of(std::vector<std::pair<std::string, nd::type>> members) {
    nd::schema s;
    for (auto& [name, t] : members) {
        s.insert_member(name, t);
    }
    return std::make_shared<const nd::schema>(std::move(s));
}

nd::type round_trip(const nd::type& t) {
    return nd::type::from_json(qen::const_json::parse(t.to_json().to_string()));
}

TEST(type, builders_and_text) {
    EXPECT_EQ(nd::type_repr(nd::type::scalar(dtype::float32)), "float32");
    EXPECT_EQ(nd::type::scalar(dtype::float32).shape().size(), 0u);
    EXPECT_EQ(nd::type_repr(nd::type::array(dtype::float32, 2)), "array(dtype=float32, shape=(None, None))");
    EXPECT_EQ(nd::type_repr(nd::type(dtype::int8)), "array(dtype=int8, shape=(unknown))");
    EXPECT_EQ(nd::type_repr(nd::type::with_shape(dtype::str, {3})), "array(dtype=text, shape=(3))");
    EXPECT_EQ(nd::type_repr(nd::type::with_shape(dtype::float32, {-1, 3})), "array(dtype=float32, shape=(None, 3))");
    EXPECT_TRUE(nd::type::array(dtype::uint8, 0).shape().is_scalar());

    const auto inner = schema_of({{"x", nd::type::scalar(dtype::int32)}, {"y", nd::type::array(dtype::float32, 1)}});
    const auto outer = schema_of({{"id", nd::type::scalar(dtype::int64)}, {"point", nd::type::scalar(inner)}});
    EXPECT_EQ(nd::type_repr(nd::type::scalar(outer)),
              "id: int64\npoint:\n    x: int32\n    y: array(dtype=float32, shape=(None))");
    EXPECT_EQ(nd::type::scalar(outer).element_dtype(), dtype::object);
}

TEST(type, json_round_trips) {
    EXPECT_EQ(nd::type::array(dtype::uint8, 1).to_json().to_string(), R"({"scalar_type":{"dtype":"uint8"},"shape":[-1]})");
    EXPECT_EQ(nd::type(dtype::int8).to_json().to_string(), R"({"scalar_type":{"dtype":"int8"},"shape":[-2]})");
    EXPECT_EQ(nd::type::scalar(dtype::str).to_json().to_string(), R"({"scalar_type":{"dtype":"str"},"shape":[]})");
    const auto s = schema_of({{"b", nd::type::scalar(dtype::str)}, {"a", nd::type::with_shape(dtype::float16, {2, 3, 4, 5})}});
    for (const nd::type& t : {nd::type::array(dtype::uint8, 1), nd::type(dtype::bfloat16), nd::type::scalar(dtype::boolean),
                              nd::type::scalar(s), nd::type::array(s, 2)}) {
        EXPECT_TRUE(round_trip(t) == t) << nd::type_repr(t);
    }
    EXPECT_EQ(round_trip(nd::type::scalar(s)).schema_ptr()->members().front().first, "b");  // document order kept
    EXPECT_TRUE(nd::type::from_json(qen::const_json::parse(R"({"scalar_type": {"dtype": "uint8"}})")) ==
                nd::type::scalar(dtype::uint8));
    EXPECT_TRUE(nd::type::from_json(qen::const_json::parse(R"({"scalar_type": {"dtype": "text"}, "shape": 5})")) ==
                nd::type::scalar(dtype::str));
    try {
        nd::type::from_json(qen::const_json::parse(R"({"scalar_type": {"dtype": "float128"}})"));
        FAIL();
    } catch (const nd::unknown_dtype& e) {
        EXPECT_EQ(e.message(), "Unknown dtype: float128");
    }
    EXPECT_THROW(nd::type::from_json(qen::const_json::parse(R"({"shape": []})")), qen::exception);
}

TEST(schema, first_insert_wins) {
    nd::schema s;
    s.insert_member("a", nd::type::scalar(dtype::int8));
    s.insert_member("b", nd::type::scalar(dtype::int16));
    s.insert_member("a", nd::type::scalar(dtype::int32));
    EXPECT_EQ(s.size(), 2u);
    EXPECT_EQ(s.members().front().first, "a");
    EXPECT_EQ(s.at("a").element_dtype(), dtype::int8);
    try {
        s.at("c");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
}

TEST(shape_json, forms) {
    EXPECT_EQ(qen::shape{}.to_json().to_string(), "[]");
    EXPECT_EQ(qen::shape::unknown().to_json().to_string(), "[-2]");
    EXPECT_EQ((qen::shape{1, 2, 3, 4}.to_json().to_string()), "[1,2,3,4]");
    EXPECT_TRUE(qen::shape::from_json(qen::const_json::parse("[-2]")).is_unknown());
    EXPECT_TRUE(qen::shape::from_json(qen::const_json::parse("[]")).is_scalar());
}

}  // namespace
