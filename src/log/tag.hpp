// A tag of a dataset: a name for one version of one branch. The log keeps the tags of each
// branch (they end its runs of compactable commits and fill the tag listing); the operations
// that make and remove tags build these records.
#pragma once

#include "runtime/qen/index_mapping.hpp"

#include <memory>
#include <string>
#include <variant>

namespace velari {

class dataset;

// What a tag selects at its version: nothing more, a query text, or rows.
using tag_target = std::variant<std::monostate, std::string, qen::index_mapping_t<long long>>;

struct tag {
    std::string id;
    std::string name;
    std::string branch_id;
    std::string version;  // a commit id or revision name of the branch
    bool deleted = false;
    std::weak_ptr<velari::dataset> owner;
    tag_target target;
};

}  // namespace velari
