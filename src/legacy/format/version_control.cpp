#include "legacy/format/version_control.hpp"

#include "legacy/format/keys.hpp"

#include <cmath>
#include <limits>

namespace mirel {

namespace impl {

qen::const_json member(const qen::const_json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return {};
    }
    return (*found).second;
}

std::string string_or_empty(const qen::const_json& value) {
    return value.is_string() ? std::string(value.as_string()) : std::string();
}

std::vector<std::string> string_list(const qen::const_json& value) {
    std::vector<std::string> strings;
    for (auto it = value.array_begin(); it != value.array_end(); ++it) {
        const auto element = *it;
        if (element.is_string()) {
            strings.emplace_back(element.as_string());
        }
    }
    return strings;
}

bool is_empty_value(const qen::const_json& value) noexcept {
    return value.is_null() || ((value.is_object() || value.is_array()) && value.size() == 0);
}

}  // namespace impl

namespace {

constexpr std::string_view file_name = "version_control_info.json";

// The stored time without its fraction; values past the 32-bit range saturate.
std::int32_t commit_time_of(const qen::const_json& value) {
    if (!value.is_number()) {
        return 0;
    }
    const double time = std::trunc(value.as_double());
    if (std::isnan(time)) {
        return 0;
    }
    if (time <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (time >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(time);
}

std::string message_of(const qen::const_json& value) {
    if (value.is_string()) {
        return std::string(value.as_string());
    }
    if (value.is_null() || (value.is_object() && value.size() == 0)) {
        return {};
    }
    return value.to_string();
}

}  // namespace

version_control_info parse_version_control_info(const qen::const_json& document) {
    version_control_info info;
    const auto branches = impl::member(document, "branches");
    if (branches.is_object()) {
        for (const auto& [name, head] : branches) {
            // A head of another kind leaves the branch out rather than pointing it at the root.
            if (!head.is_string() || info.branches.contains(std::string(name))) {
                continue;
            }
            impl::check_key_part(head.as_string(), file_name);
            info.branches.emplace(std::string(name), branch_info{std::string(name), std::string(head.as_string())});
        }
    }
    const auto commits = impl::member(document, "commits");
    if (!commits.is_object()) {
        return info;
    }
    for (const auto& [id, c] : commits) {
        std::string key(id);
        if (info.commits.contains(key)) {
            continue;
        }
        impl::check_key_part(key, file_name);
        commit_info record;
        record.commit = key;
        record.commit_user_name = impl::string_or_empty(impl::member(c, "commit_user_name"));
        record.commit_message = message_of(impl::member(c, "commit_message"));
        record.branch = impl::string_or_empty(impl::member(c, "branch"));
        record.parent = impl::string_or_empty(impl::member(c, "parent"));
        impl::check_key_part(record.parent, file_name);
        record.children = impl::string_list(impl::member(c, "children"));
        record.commit_time = commit_time_of(impl::member(c, "commit_time"));
        info.commits.emplace(std::move(key), std::move(record));
    }
    return info;
}

}  // namespace mirel
