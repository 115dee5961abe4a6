#include <gtest/gtest.h>

#include <functional>

#include "error_text.hpp"

#include "runtime/qen/json.hpp"

namespace {

TEST(json, text_of_each_kind) {
    const std::pair<qen::json, std::string> cases[] = {
        {qen::json(), ""},
        {qen::json(true), "true"},
        {qen::json(false), "false"},
        {qen::json(-7), "-7"},
        {qen::json(18446744073709551615ull), "18446744073709551615"},
        {qen::json(0.25), "0.250000"},
        {qen::json(1.5), "1.500000"},
        {qen::json("text"), "text"},
        {qen::json(std::string("a\0b", 3)), "a"},
        {qen::json::parse(R"([1, "a"])"), R"([1,"a"])"},
        {qen::json::parse(R"({"b": {"c": null}, "a": 2.5})"), R"({"b":{"c":null},"a":2.5E0})"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(value.to_string(), text) << value.serialize();
    }
    EXPECT_EQ(qen::json("q\"").serialize(), R"("q\"")");
}

TEST(json, get_never_fails_and_shares_one_null) {
    const qen::json number(3);
    const auto object = qen::json::parse(R"({"a": 1})");
    EXPECT_TRUE(number.get("a").is_null());
    EXPECT_TRUE(object.get("b").is_null());
    EXPECT_EQ(&object.get("b").boost_value(), &number.get("x").boost_value());
    EXPECT_EQ(object.get("a").as_int64(), 1);
}

TEST(json, member_access_creates_what_is_missing) {
    qen::json value;
    value["a"];
    EXPECT_EQ(value.serialize(), R"({"a":null})");
    value["a"] = 5;
    value["b"]["c"] = "x";
    value["a"] = 6;  // existing member: no second "a"
    EXPECT_EQ(value.serialize(), R"({"a":6,"b":{"c":"x"}})");
    qen::json number(4);
    number["k"] = true;  // a non-object becomes an object
    EXPECT_EQ(number.serialize(), R"({"k":true})");

    auto list = qen::json::array();
    list.push_back(1);
    list.push_back(qen::json::parse(R"({"x":[]})"));
    list.element(0) = "one";
    EXPECT_EQ(list.serialize(), R"(["one",{"x":[]}])");
    EXPECT_TRUE(value.erase("b"));
    EXPECT_FALSE(value.erase("b"));
    EXPECT_EQ(value.serialize(), R"({"a":6})");
    EXPECT_EQ(value.keys(), std::vector<std::string>{"a"});
}

TEST(json, copies_are_deep_and_refs_write_through) {
    auto original = qen::json::parse(R"({"a": {"b": 1}})");
    qen::json copy = original;
    copy["a"]["b"] = 2;
    EXPECT_EQ(original.serialize(), R"({"a":{"b":1}})");
    qen::json_ref inner = original["a"];
    inner["c"] = 3;
    EXPECT_EQ(original.serialize(), R"({"a":{"b":1,"c":3}})");
    qen::json moved = std::move(copy);
    EXPECT_EQ(moved.serialize(), R"({"a":{"b":2}})");
    std::vector<qen::json> values;
    for (int i = 0; i < 20; ++i) {
        values.emplace_back(i);  // relocation keeps every value intact
    }
    EXPECT_EQ(values[19].as_int64(), 19);
    EXPECT_TRUE(qen::json::parse("[1,2]") == qen::json::parse("[1, 2]"));
}

TEST(json, typed_reads_and_parse_errors) {
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[] { qen::json("x").as_int64(); }, R"(Expected a JSON signed 64-bit integer, got "x".)"},
        {[] { qen::json(18446744073709551615ull).as_int64(); },
         "Expected a JSON signed 64-bit integer, got 18446744073709551615."},
        {[] { qen::json(-1).as_uint64(); }, "Expected a JSON unsigned 64-bit integer, got -1."},
        {[] { qen::json(1).as_string(); }, "Expected a JSON string, got 1."},
        {[] { qen::json().as_bool(); }, "Expected a JSON boolean, got null."},
        {[] { qen::json::parse("[1]").at(1); }, "JSON array index 1 is past its 1 elements."},
        {[] { qen::json(2).push_back(1); }, "Expected a JSON array, got 2."},
        {[] { qen::json::parse("{\"a\":1,}"); }, "Failed to parse JSON"},
        {[] { qen::json::parse(""); }, "Failed to parse JSON"},
        {[] { qen::json::parse(std::string(33, '[') + std::string(33, ']')); }, "Failed to parse JSON"},
    };
    for (const auto& [f, message] : cases) {
        EXPECT_EQ(error_text<qen::exception>(f), message);
    }
    EXPECT_EQ(qen::json::parse(std::string(32, '[') + std::string(32, ']')).size(), 1u);
    EXPECT_EQ(qen::json(3).as_double(), 3.0);
}

}  // namespace
