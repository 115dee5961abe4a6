// Reading the members of an operation's JSON value: an absent member (or one of another kind)
// reads as the empty text or 0.
#pragma once

#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velari::impl {

// The member `key`, or a null value.
inline qen::const_json member(const qen::const_json& value, std::string_view key) {
    const auto it = value.find(key);
    return it == value.end() ? qen::const_json() : it.value();
}

inline std::string text_member(const qen::const_json& value, std::string_view key) {
    const auto found = member(value, key);
    return found.is_string() ? std::string(found.as_string()) : std::string();
}

inline std::int64_t int_member(const qen::const_json& value, std::string_view key) {
    const auto found = member(value, key);
    if (!found.is_integer()) {
        return 0;
    }
    return found.is_int64() ? found.as_int64() : static_cast<std::int64_t>(found.as_uint64());
}

inline std::uint64_t uint_member(const qen::const_json& value, std::string_view key) {
    const auto found = member(value, key);
    if (!found.is_integer()) {
        return 0;
    }
    return found.is_int64() ? static_cast<std::uint64_t>(found.as_int64()) : found.as_uint64();
}

// Each (key, value) a metadata operation sets: an object's members, or an array's elements
// under the empty key.
template <typename Visit>
void for_each_metadata_member(const qen::json& value, Visit&& visit) {
    const auto& raw = value.boost_value();
    if (raw.is_object()) {
        for (const auto& entry : raw.get_object()) {
            visit(std::string_view(entry.key()), entry.value());
        }
    } else if (raw.is_array()) {
        for (const auto& element : raw.get_array()) {
            visit(std::string_view(""), element);  // a non-null empty key
        }
    }
}


}  // namespace velari::impl
