#include <gtest/gtest.h>

#include <functional>

#include "error_text.hpp"
#include <tuple>

#include "runtime/qen/const_json.hpp"

namespace {

using qen::const_json;

std::string parse_error(std::string_view text) {
    try {
        const_json::parse(text);
    } catch (const qen::exception& e) {
        return e.what();
    }
    return "parsed";
}

TEST(const_json, parse_accepts_one_value_with_whitespace_and_marks) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
        {"\xBB\xBF[1]", "[1]"},  // each mark byte is skipped on its own
        {" \t\r\n{ \"a\" : [1, 2.5, \"x\", null, true] }\n \n", R"({"a":[1,2.5,"x",null,true]})"},
        {"1.0", "1.0"},
        {"-0", "0"},
        {"18446744073709551615", "18446744073709551615"},
        {R"("\u00e9\u0000")", "\"\xC3\xA9\\u0000\""},
    };
    for (const auto& [text, written] : cases) {
        EXPECT_EQ(const_json::parse(text).to_string(), written) << text;
    }
}

TEST(const_json, parse_rejects_everything_else) {
    const std::string cases[] = {
        "", "   ", "{} {}", "[1,]", "{\"a\":1,}", "// c\n{}", "NaN", "[Infinity]", "{'a':1}", "{",
        std::string("{}\0garbage", 10),  // a NUL byte does not end the text
        std::string("{}\0", 3),
        std::string(const_json::max_depth + 1, '[') + std::string(const_json::max_depth + 1, ']'),
        std::string(100000, '['),
    };
    for (const auto& text : cases) {
        EXPECT_EQ(parse_error(text), "Failed to parse JSON") << text.substr(0, 20);
    }
    const auto deepest = std::string(const_json::max_depth, '[') + std::string(const_json::max_depth, ']');
    EXPECT_EQ(const_json::parse(deepest).to_string(), deepest);
}

TEST(const_json, lookups_and_iteration) {
    const auto root = const_json::parse(R"({"a": 1, "b": [10, 20, 30], "a": 2, "": "empty"})");
    EXPECT_EQ(root.find("a").value().as_int64(), 1);  // the first of duplicate names
    EXPECT_EQ(root.at("").as_string(), "empty");
    EXPECT_TRUE(root.find("c") == root.end());
    EXPECT_TRUE(root.find("ab") == root.end());

    std::vector<std::string> names;
    for (auto it = root.begin(); it != root.end(); ++it) {
        names.emplace_back((*it).first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a", ""}));

    const auto b = root.at("b");
    EXPECT_EQ(b.array_end() - b.array_begin(), 3);
    EXPECT_EQ((*(b.array_begin() + 2)).as_int64(), 30);
    EXPECT_EQ(b.array_begin()[1].as_int64(), 20);
    EXPECT_EQ(b.as_int64_vector(), (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_TRUE(root.as_int64_vector().empty());
    EXPECT_EQ(b[0].as_int64(), 10);

    for (const auto& other : {const_json::parse("[1]"), const_json::parse("\"s\""), const_json::parse("3"), const_json()}) {
        EXPECT_TRUE(other.begin() == other.end());
        EXPECT_TRUE(other.find("a") == other.end());
    }
    EXPECT_TRUE(root.array_begin() == root.array_end());
}

TEST(const_json, errors_of_lookups) {
    const auto root = const_json::parse(R"({"a": [1], "s": "x"})");
    const std::pair<std::function<void()>, std::string> cases[] = {
        {[&] { root.at("missing"); }, "Key not found"},
        {[&] { root.at("a").at("x"); }, "Key not found"},
        {[&] { root.at("a")[1]; }, "JSON array index 1 is past its 1 elements."},
        {[&] { root.at("s").as_int64(); }, R"(Expected a JSON signed 64-bit integer, got "x".)"},
        {[&] { root.as_string(); }, R"(Expected a JSON string, got {"a":[1],"s":"x"}.)"},
        {[&] { const_json::parse("[1, 2.5]").as_int64_vector(); }, "Expected a JSON signed 64-bit integer, got 2.5."},
    };
    for (const auto& [f, message] : cases) {
        EXPECT_EQ(error_text<qen::exception>(f), message);
    }
}

TEST(const_json, values_outlive_their_root) {
    const_json member;
    const_json::array_iterator element;
    {
        const auto root = const_json::parse(R"({"a": {"b": "kept"}, "c": [5]})");
        member = root.at("a");
        element = root.at("c").array_begin();
    }
    EXPECT_EQ(member.at("b").as_string(), "kept");
    EXPECT_EQ((*element).as_int64(), 5);
}

TEST(const_json, built_documents) {
    EXPECT_EQ(const_json::from_string("a\"b", 3).to_string(), R"("a\"b")");
    EXPECT_EQ(const_json::from_string(nullptr, 5).as_string(), "");
    const auto parts = const_json::parse(R"({"x": [1, {"y": 2}]})");
    const auto array = const_json::from_array({parts.at("x"), const_json::parse("true")});
    EXPECT_EQ(array.to_string(), R"([[1,{"y":2}],true])");
    EXPECT_NE(array.document(), parts.document());
}

TEST(const_json, engine_equality) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"true", "1", true},
        {"false", "0", true},
        {"true", "1.0", true},
        {"0", "false", true},
        {"true", "2", false},
        {"false", "0.5", false},
        {"[true]", "[1]", false},  // nested booleans never equal numbers
        {"1", "1.0", true},
        {"1", "2", false},
        {"18446744073709551615", "-1", false},
        {"-1", "-1", true},
        {R"({"a": 1, "b": [1, "x"]})", R"({"b": [1.0, "x"], "a": 1})", true},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
        {R"({"a": 1, "b": 2})", R"({"a": 1, "c": 2})", false},
        {"[1, 2]", "[2, 1]", false},
        {R"("ab")", R"("ab")", true},
        {R"("ab")", R"("a")", false},
        {"null", "null", true},
        {"null", "false", false},
        {"true", "false", false},
        // A repeated name, which parsing keeps: the object still equals itself.
        {R"({"b": [1], "b": {"c": 7}})", R"({"b": [1], "b": {"c": 7}})", true},
        {R"({"a": 1, "b": 2})", R"({"a": 1, "b": 3})", false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(qen::json_values_equal(const_json::parse(a), const_json::parse(b)), equal) << a << " vs " << b;
        EXPECT_EQ(qen::json_values_equal(const_json::parse(b), const_json::parse(a)), equal) << b << " vs " << a;
    }
}

}  // namespace
