// The branch and commit graph of an older-format dataset, parsed from its
// "version_control_info.json", and the lenient string readers the format's JSON files share.
#pragma once

#include "runtime/qen/const_json.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirel {

struct branch_info {
    std::string name;
    std::string commit;  // the head commit's id
};

struct commit_info {
    std::string commit;
    std::string commit_user_name;
    std::string commit_message;
    std::string branch;
    std::string parent;  // empty for a first commit
    std::vector<std::string> children;
    std::int32_t commit_time = 0;
};

struct version_control_info {
    std::unordered_map<std::string, branch_info> branches;
    std::unordered_map<std::string, commit_info> commits;
};

// Parse the whole document. Members that are missing or of another kind give empty values; the
// first of repeated names counts. Throws dataset_corrupted when a branch head, commit id or
// parent is not a safe storage key part.
version_control_info parse_version_control_info(const qen::const_json& document);

namespace impl {

// The string elements of an array in order (other elements are skipped); another value gives
// an empty list.
std::vector<std::string> string_list(const qen::const_json& value);

// The text of a string value, or "" for any other value.
std::string string_or_empty(const qen::const_json& value);

// The member `key` of an object (the first of that name), or null.
qen::const_json member(const qen::const_json& object, std::string_view key);

// True for null, an object without members and an array without elements.
bool is_empty_value(const qen::const_json& value) noexcept;

}  // namespace impl

}  // namespace mirel
