// A tag of a dataset: a name for one version of one branch. The log keeps the tags of each
// branch (they end its runs of compactable commits and fill the tag listing); the operations
// that make and remove tags build these records.
#pragma once

#include <string>

namespace velari {

struct tag {
    std::string id;
    std::string name;
    std::string branch_id;
    std::string version;  // a commit id or revision name of the branch
};

}  // namespace velari
