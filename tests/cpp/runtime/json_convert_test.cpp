#include <gtest/gtest.h>

#include <limits>

#include "error_text.hpp"
#include "runtime/qen/json_convert.hpp"

namespace {

TEST(json_convert, keeps_kinds_numbers_and_member_order) {
    const auto source = qen::const_json::parse(
        R"({"z": [1, -2, 18446744073709551615, 0.1, 1.0, true, null, "s\u00e9"], "a": {"b": {}}, "z": 5})");
    const auto writable = qen::to_json(source);
    // Duplicate names keep the first value, as lookups of the read-only value do.
    EXPECT_EQ(writable.serialize(), R"({"z":[1,-2,18446744073709551615,1E-1,1E0,true,null,"s)"
                                    "\xC3\xA9"
                                    R"("],"a":{"b":{}}})");
    EXPECT_EQ(writable.get("z").at(4).kind(), qen::json_kind::double_number);
    EXPECT_EQ(writable.get("z").at(2).kind(), qen::json_kind::uint64);

    const auto back = qen::to_const_json(writable);
    EXPECT_EQ(back.to_string(), R"({"z":[1,-2,18446744073709551615,0.1,1.0,true,null,"s)"
                                "\xC3\xA9"
                                R"("],"a":{"b":{}}})");
    EXPECT_TRUE(qen::json_values_equal(back.at("a"), source.at("a")));

    auto built = qen::json::object();
    built["b"] = 1;
    built["a"] = qen::json::array();
    EXPECT_EQ(qen::to_const_json(built).to_string(), R"({"b":1,"a":[]})");
    EXPECT_EQ(qen::to_const_json(qen::json()).to_string(), "null");
}

TEST(json_convert, non_finite_numbers_have_no_form) {
    EXPECT_EQ(error_text<qen::exception>(
                  [] { qen::to_const_json(qen::json(std::numeric_limits<double>::infinity())); }),
              "The number inf has no JSON form.");
}

}  // namespace
