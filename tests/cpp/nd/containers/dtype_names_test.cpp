#include "nd/types/type.hpp"

#include "runtime/base/log.hpp"
#include "runtime/qen/const_json.hpp"

#include <gtest/gtest.h>

namespace {

using nd::dtype;

dtype from_json_text(const std::string& text) { return nd::array_dtype_from_name(qen::const_json::parse(text)); }

TEST(dtype_names_test, names_and_aliases) {
    const std::pair<const char*, dtype> accepted[] = {
        {"bool", dtype::boolean}, {"uint8", dtype::uint8},     {"uint16", dtype::uint16},   {"uint32", dtype::uint32},
        {"uint64", dtype::uint64}, {"int8", dtype::int8},      {"int16", dtype::int16},     {"int32", dtype::int32},
        {"int64", dtype::int64},  {"float32", dtype::float32}, {"float64", dtype::float64}, {"str", dtype::str},
        {"str32", dtype::str},    {"text", dtype::str},        {"Any", dtype::object},      {"List", dtype::object},
        {"object", dtype::object}, {"bytes", dtype::bytes},    {"bfloat16", dtype::bfloat16}, {"float16", dtype::float16},
    };
    for (const auto& [name, d] : accepted) {
        EXPECT_EQ(nd::array_dtype_from_name(name), d) << name;
        EXPECT_EQ(from_json_text(std::string("\"") + name + "\""), d) << name;
    }
}

TEST(dtype_names_test, other_names_are_refused_as_read) {
    for (const char* name : {"Int32", "INT32", "int32 ", "unknown", "", "boolean", "double"}) {
        try {
            nd::array_dtype_from_name(name);
            ADD_FAILURE() << name;
        } catch (const nd::unknown_dtype& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Unknown dtype: ") + name);
        }
    }
    EXPECT_THROW(from_json_text("7"), nd::unknown_dtype);
    EXPECT_THROW(from_json_text("{\"a\": 1}"), nd::unknown_dtype);
}

struct recording_sink : base::logger_adapter {
    std::vector<std::string> lines;
    std::string name() const override { return "dtype_names_test"; }
    void log(std::uint8_t level, const std::string& logger, const std::string& text) override {
        lines.push_back(std::to_string(int(level)) + " " + logger + " " + text);
    }
};

TEST(dtype_names_test, a_null_dtype_reads_as_unknown_with_a_warning) {
    auto sink = std::make_shared<recording_sink>();
    const bool was_initialized = base::logging_initialized();
    if (was_initialized) {
        base::add_logger_adapter(sink);
    } else {
        base::initialize_logging(sink);
    }
    EXPECT_EQ(from_json_text("null"), dtype::unknown);
    EXPECT_EQ(from_json_text("{}"), dtype::unknown);
    if (was_initialized) {
        base::remove_logger_adapters("dtype_names_test");
    } else {
        base::deinitialize_logging();
    }
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"2 velari null datatype", "2 velari null datatype"}));
}

TEST(dtype_names_test, printed_names) {
    EXPECT_EQ(nd::type_to_string(nd::type::element_type(dtype::str)), "text");
    EXPECT_EQ(nd::type_to_string(nd::type::element_type(dtype::bytes)), "bytes");
    EXPECT_EQ(nd::type_to_string(nd::type::element_type(dtype::bfloat16)), "bfloat16");
    EXPECT_EQ(nd::type_to_string(nd::type::element_type(dtype::unknown)), "unknown");
    EXPECT_EQ(nd::type_to_string(nd::type::element_type(static_cast<dtype>(17))), "");
    // "text" reads back as str: a str type printed and read again is stable.
    EXPECT_EQ(nd::array_dtype_from_name(nd::type_to_string(nd::type::element_type(dtype::str))), dtype::str);
}

}  // namespace
