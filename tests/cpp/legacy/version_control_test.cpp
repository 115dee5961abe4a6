#include "legacy/format/errors.hpp"
#include "legacy/format/version_control.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace {

mirel::version_control_info parse(const std::string& text) {
    return mirel::parse_version_control_info(qen::const_json::parse(text));
}

// One commit's member value and what the record holds for it.
struct commit_case {
    std::string member;
    std::string value;
    std::string message;
    std::string parent;
    std::size_t children;
    std::int32_t time;
};

TEST(version_control_info, commit_members_are_read_leniently) {
    const commit_case cases[] = {
        {"commit_message", "5", "5", "", 0, 0},
        {"commit_message", R"({"a": 1})", R"({"a":1})", "", 0, 0},
        {"commit_message", "[]", "[]", "", 0, 0},
        {"commit_message", "{}", "", "", 0, 0},
        {"commit_message", "null", "", "", 0, 0},
        {"commit_message", "true", "true", "", 0, 0},
        {"commit_message", R"("fix")", "fix", "", 0, 0},
        {"parent", "null", "", "", 0, 0},
        {"parent", R"("c0")", "", "c0", 0, 0},
        {"children", R"("c2")", "", "", 0, 0},
        {"children", R"(["c2", 7, "c3"])", "", "", 2, 0},
        {"commit_time", "12.9", "", "", 0, 12},
        {"commit_time", "-3.7", "", "", 0, -3},
        {"commit_time", R"("12")", "", "", 0, 0},
        {"commit_time", "1e12", "", "", 0, INT_MAX},
        {"commit_time", "-1e12", "", "", 0, INT_MIN},
        {"commit_time", "18446744073709551615", "", "", 0, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member + " = " + c.value);
        const auto info = parse(R"({"commits": {"c1": {")" + c.member + "\": " + c.value + "}}}");
        ASSERT_EQ(info.commits.size(), 1u);
        const auto& record = info.commits.at("c1");
        EXPECT_EQ(record.commit, "c1");
        EXPECT_EQ(record.commit_message, c.message);
        EXPECT_EQ(record.parent, c.parent);
        EXPECT_EQ(record.children.size(), c.children);
        EXPECT_EQ(record.commit_time, c.time);
    }
}

TEST(version_control_info, roots_and_maps_of_other_kinds_give_empty_maps) {
    for (const std::string text : {R"([1, 2])", R"("text")", "17", R"({"branches": {"main": "c1"}, "commits": [1]})"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parse(text).commits.empty());
    }
    const auto info = parse(R"({"branches": {"main": "c1", "main": "c9", "odd": 5}})");
    ASSERT_EQ(info.branches.size(), 1u) << "a head that is not a string leaves its branch out";
    EXPECT_EQ(info.branches.at("main").name, "main");
    EXPECT_EQ(info.branches.at("main").commit, "c1") << "the first of repeated names counts";
    EXPECT_TRUE(info.commits.empty());
}

TEST(version_control_info, a_commit_that_is_a_number_is_recorded_empty_and_repeats_are_ignored) {
    const auto info = parse(R"({"commits": {"c1": 17, "c1": {"commit_message": "second"}}})");
    ASSERT_EQ(info.commits.size(), 1u);
    const auto& record = info.commits.at("c1");
    EXPECT_EQ(record.commit_message, "");
    EXPECT_EQ(record.branch, "");
    EXPECT_TRUE(record.children.empty());
    EXPECT_EQ(record.commit_time, 0);
}

TEST(version_control_info, ids_that_would_leave_the_dataset_folder_are_refused) {
    for (const std::string text : {R"({"branches": {"main": "../x"}})", R"({"commits": {"/etc": {}}})",
                                   R"({"commits": {"c1": {"parent": "a\\b"}}})",
                                   R"({"commits": {"c\u0001": {}}})"}) {
        SCOPED_TRACE(text);
        try {
            parse(text);
            ADD_FAILURE() << "accepted";
        } catch (const mirel::dataset_corrupted& e) {
            EXPECT_STREQ(e.what(), "dataset_corrupted");
            EXPECT_NE(e.details().at("reason").find("version_control_info.json"), std::string::npos);
        }
    }
    EXPECT_EQ(parse(R"({"commits": {"a..b": {}}})").commits.size(), 1u) << "dots inside a name are no path step";
}

}  // namespace
