#include <gtest/gtest.h>

#include "python/interpreter_check.hpp"

namespace {

struct version_case {
    const char* built_for;
    const char* version_text;
    bool accepted;
};

constexpr version_case version_cases[] = {
    {"3.11", "3.11.2 (main, Mar 13 2023, 12:18:29) [GCC 12.2.0]", true},
    {"3.11", "3.11", true},
    {"3.11", "3.11rc1", true},
    {"3.11", "3.1.4 (default)", false},
    {"3.11", "3.110.0", false},
    {"3.11", "3.12.1", false},
    {"3.1", "3.11.2", false},
    {"3.8", "3.8.10 (default)", true},
    {"3.8", "3.80.0", false},
    {"3.8", "3.9.1", false},
    {"3.11", "", false},
};

TEST(interpreter_check, accepts_only_the_built_minor_version) {
    for (const auto& c : version_cases) {
        SCOPED_TRACE(c.version_text);
        EXPECT_EQ(!velari_api_py::interpreter_version_error(c.built_for, c.version_text).has_value(), c.accepted);
    }
}

TEST(interpreter_check, names_both_versions_in_the_message) {
    auto error = velari_api_py::interpreter_version_error("3.11", "3.12.1 (main)");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error,
              "Python version mismatch: module was compiled for Python 3.11, but the interpreter version is "
              "incompatible: 3.12.1 (main).");
}

}  // namespace
