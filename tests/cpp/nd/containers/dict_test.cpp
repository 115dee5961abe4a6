#include "nd/dict.hpp"

#include "nd/impl/buffer_array.hpp"
#include "nd/json/json_array.hpp"
#include "runtime/qen/const_json.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using nd::array;
using nd::dict;

dict serialized(const std::string& text) { return nd::make_unsafe_serialized_dict(base::read_buffer::from_string(text)); }

dict map_of(std::initializer_list<std::pair<const std::string, array>> entries) {
    return dict::from_map(std::map<std::string, array>(entries));
}

using keys = std::vector<std::string>;

TEST(dict_test, map_dictionaries_order_keys_by_bytes) {
    const dict d = map_of({{"b", array::scalar(1)}, {"a", array::scalar(2)}, {"B", array::scalar(3)}});
    EXPECT_EQ(d.keys(), (keys{"B", "a", "b"}));
    EXPECT_TRUE(d.contains("a"));
    EXPECT_FALSE(d.contains("A"));
    EXPECT_EQ(d.at("a").value<int>(0), 2);
    const qen::const_json json = d.to_json().data();
    EXPECT_EQ(json.to_string(), R"({"B":3,"a":2,"b":1})");
    EXPECT_FALSE(d.get()->json_available());
    EXPECT_FALSE(d.get()->serialized());
    EXPECT_THROW(d.data(), nd::invalid_operation);
    try {
        d.serialize();
        ADD_FAILURE();
    } catch (const nd::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: serialize() method is not implemented for this array.");
    }
    // A missing key is the map's own lookup failure, not a JSON one.
    try {
        d.at("missing");
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key not found");
    }
    EXPECT_EQ(map_of({}).to_json().data().to_string(), "{}");
}

TEST(dict_test, serialized_dictionaries_parse_on_use) {
    const std::string text = R"( {"a": 1, "b": {"c": 2}, "a": 3} )";
    const dict d = serialized(text);
    EXPECT_EQ(d.keys(), (keys{"a", "b", "a"}));
    EXPECT_EQ(d.at("a").value<int>(0), 1);
    EXPECT_EQ(d.serialize(), text);  // the stored bytes, whitespace included
    EXPECT_TRUE(d.get()->serialized());
    EXPECT_EQ(serialized(R"({"\u00e9t\u00e9": 1})").keys(), (keys{"\xc3\xa9t\xc3\xa9"}));
    EXPECT_TRUE(nd::dicts_equal(serialized(R"({"a": 1, "b": {"c": 2}})"), serialized(R"({"b":{"c":2.0},"a":1})")));
}

// Texts whose root is no object have no keys; a byte-order mark is skipped as data() skips it;
// only text that is not JSON at all is an error.
TEST(dict_test, serialized_keys_of_other_texts) {
    for (const char* text : {"[1, 2]", "\"text\"", "42"}) {
        const dict d = serialized(text);
        EXPECT_EQ(d.keys(), keys{}) << text;
        EXPECT_FALSE(d.contains("a")) << text;
        try {
            d.at("a");
            ADD_FAILURE() << text;
        } catch (const qen::exception& e) {
            EXPECT_STREQ(e.what(), "Key not found");
        }
    }
    const dict marked = serialized("\xEF\xBB\xBF{\"k\": true}");
    EXPECT_EQ(marked.keys(), keys{"k"});
    EXPECT_TRUE(marked.at("k").value<bool>(0));
    for (const char* text : {"", "{\"a\": 1, \"b\"", "{\"a\": 1} x"}) {
        const dict d = serialized(text);
        EXPECT_THROW(d.keys(), qen::exception) << text;
        try {
            d.data();
            ADD_FAILURE() << text;
        } catch (const qen::exception& e) {
            EXPECT_STREQ(e.what(), "Failed to parse JSON");
        }
    }
}

TEST(dict_test, json_dictionaries_share_their_document) {
    const array a = nd::from_json(qen::const_json::parse(R"({"x": [1, 2], "y": null})"));
    const dict d = a.value<dict>(0);
    EXPECT_TRUE(d.get()->json_available());
    EXPECT_EQ(d.keys(), (keys{"x", "y"}));
    EXPECT_EQ(d.at("x").size(), 2);
    EXPECT_TRUE(d.at("y").is_none());
    EXPECT_EQ(&d.data().rapid_value(), &d.to_json().data().rapid_value());
    EXPECT_THROW(d.at("z"), qen::exception);
}

// The three kinds holding one content answer alike.
TEST(dict_test, kinds_agree) {
    const std::string text = R"({"a": 1, "b": "x", "c": [1.5, 2.5]})";
    const dict kinds[] = {
        map_of({{"a", array::scalar(std::int64_t(1))},
                {"b", array::from_string("x")},
                {"c", nd::from_json(qen::const_json::parse("[1.5, 2.5]"))}}),
        nd::from_json(qen::const_json::parse(text)).value<dict>(0),
        serialized(text),
    };
    for (const dict& d : kinds) {
        EXPECT_EQ(d.keys(), (keys{"a", "b", "c"}));
        EXPECT_TRUE(d.contains("c"));
        EXPECT_FALSE(d.contains("d"));
        EXPECT_EQ(d.at("a").value<int>(0), 1);
        EXPECT_EQ(d.at("c")[1].value<double>(0), 2.5);
        EXPECT_EQ(d.to_json_string().empty(), false);
        for (const dict& other : kinds) {
            EXPECT_TRUE(nd::dicts_equal(d, other));
        }
    }
    EXPECT_EQ(kinds[0].to_json_string(), R"({"a":1,"b":"x","c":[1.5,2.5]})");
    EXPECT_EQ(kinds[2].to_json_string(), text);
}

}  // namespace
