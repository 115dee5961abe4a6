// The tag listing shown to users: the tags of every branch, grouped by branch in branch id
// order, each branch's tags sorted by version, then name; "(No tags)" when there is none. The
// commit line is commit::to_string (records.hpp).
#pragma once

#include "log/records.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace tavrel {

// `branches`: a map from branch id to a shared branch (or a class derived from it).
template <class Branches>
std::string tags_to_string(const Branches& branches) {
    std::string text;
    for (const auto& [id, owner] : branches) {
        if (!owner || owner->tags.empty()) {
            continue;
        }
        std::vector<const velari::tag*> sorted;
        for (const auto& [tag_id, tag] : owner->tags) {
            sorted.push_back(tag.get());
        }
        std::sort(sorted.begin(), sorted.end(), [](const velari::tag* a, const velari::tag* b) {
            return a->version != b->version ? a->version < b->version : a->name < b->name;
        });
        text += fmt::format("Branch: {}\n", owner->name);
        for (const auto* tag : sorted) {
            text += fmt::format("{} {}\n", tag->version, tag->name);
        }
    }
    return text.empty() ? std::string("(No tags)") : text;
}

}  // namespace tavrel
