#include "log/errors.hpp"
#include "log/names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

TEST(commit_names, build_fixed_width_keys) {
    EXPECT_EQ(tavrel::commit_file_name("b", 12, 6699, 'r').path, "_velari_log/b/0000000012r00001a2b.jsonl");
    EXPECT_EQ(tavrel::commit_file_name("b", 4294967295U, 4294967295U, 'c').path,
              "_velari_log/b/4294967295cffffffff.jsonl");
    EXPECT_EQ(tavrel::commit_file_name("_meta", 1, 0, 'c').path, "_velari_log/_meta/0000000001c00000000.jsonl");
    EXPECT_EQ(tavrel::branch_folder(""), "_velari_log//");
    std::string key = "_velari_log/b/0000000012c00000000.jsonl";
    tavrel::replace_client_id(key, 6699);
    EXPECT_EQ(key, "_velari_log/b/0000000012c00001a2b.jsonl");
}

TEST(commit_names, parse_version_and_client_fields) {
    struct version_case {
        std::string window;
        std::int64_t expected;  // -1: "Invalid commit id"
    };
    const version_case versions[] = {{"0000000000", 0},           {"000000000x", 0},  {"x000000001", -1},
                                     {"00000012ab", 12},          {"4294967295", 4294967295LL},
                                     {"4294967296", -1},          {"9999999999", -1}};
    for (const auto& c : versions) {
        SCOPED_TRACE(c.window);
        const std::string path = c.window + "c00000000.jsonl";
        if (c.expected < 0) {
            try {
                tavrel::parse_commit_version(path);
                ADD_FAILURE() << "no error";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Invalid commit id");
            }
        } else {
            EXPECT_EQ(tavrel::parse_commit_version(path), static_cast<std::uint32_t>(c.expected));
        }
    }
    EXPECT_EQ(tavrel::parse_client_id("0000000001c0000000c.jsonl"), 12U);
    EXPECT_EQ(tavrel::parse_client_id("0000000001c0000000C.jsonl"), 12U);
    EXPECT_EQ(tavrel::parse_client_id("0000000001cffffffff.jsonl"), 4294967295U);
    EXPECT_THROW(tavrel::parse_client_id("0000000001cg0000000.jsonl"), std::invalid_argument);
    try {
        tavrel::parse_commit_version("000000001c00000000.jsonl");
        ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "string_view::substr");
    }
}

TEST(commit_names, sort_by_version_then_kind) {
    std::vector<std::string> names = {"0000000005r0000000a.jsonl", "0000000005c00000000.jsonl",
                                      "0000000004o00000002.jsonl"};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0000000004o00000002.jsonl", "0000000005c00000000.jsonl",
                                               "0000000005r0000000a.jsonl"}));
}

TEST(commit_names, revision_names_chain_a_digest_prefix) {
    EXPECT_EQ(tavrel::revision_name("0000000003", {}), "0000000000v00000000");
    // sha256("abc") begins ba 78 16 bf.
    EXPECT_EQ(tavrel::revision_name("0000000003", {"abc"}), "0000000003vba7816bf");
    // sha256("p:56") begins 03 05 22 0c: bytes below 16 give one character each.
    EXPECT_EQ(tavrel::revision_name("0000000003", {"p", "56"}), "0000000003v3522c");
}

TEST(commit_names, refuse_branch_ids_that_leave_the_log) {
    const std::pair<std::string, std::string> refused[] = {
        {"../x", "../x"}, {"a/b", "a/b"}, {"a\\b", "a\\b"}, {"..", ".."},
        {std::string("a\0b", 3), "a\\x00b"}, {"a\nb", "a\\x0ab"}};
    for (const auto& [id, shown] : refused) {
        SCOPED_TRACE(shown);
        try {
            tavrel::branch_folder(id);
            ADD_FAILURE() << "accepted";
        } catch (const tavrel::invalid_branch_id_exception& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid branch id '" + shown + "'");
        }
    }
    for (const std::string id : {"_meta", "main", "5f0c-aa", "a.b", ""}) {
        EXPECT_NO_THROW(tavrel::branch_folder(id)) << id;
    }
}

}  // namespace
