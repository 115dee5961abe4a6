// Push: bring another location that holds the same dataset up to date with this one. Every
// object of the dataset's location that the target lacks is copied there, the data files first
// and then the commit files of the operation log, each branch in version order and the meta
// branch last, so that a reader of the target, or an interrupted push, never sees a commit
// without the ones before it. A target whose history has diverged from the source's is refused
// before anything is written.
#pragma once

#include "log/ops/dataset.hpp"
#include "runtime/async/promise.hpp"
#include "storage/types.hpp"

#include <memory>
#include <string>

namespace storage {
class writer;
}  // namespace storage

namespace velari {

class dataset_view;

// A refused push: an empty target, a target of another or of no dataset id, or a target whose
// history is incompatible with the source's.
struct push_exception : exception {
    using exception::exception;
};

// One commit file the target lacks: the branch id its folder names and the source's listing entry.
struct push_log_file {
    std::string branch;
    storage::resource_meta entry;
};

// Copy what the target lacks of the source's location. Completes on the main queue once every
// missing data file and commit file is written. Fails with push_exception:
//   "Can only push to an existing dataset" (the target lists no object),
//   "Could not determine target dataset id" (its meta history sets no id),
//   "Cannot push to a unique dataset" (another dataset id),
//   "Cannot push to <target url> because the transaction history is incompatible" (a missing
//   commit in the settled part of a target branch, a version the target holds under another
//   name, a commit both hold under one name with other contents, or a commit written at the
//   target while the push ran);
// or with the error of the listing, log or copy that failed (tavrel::log_notexists_exception
// where the target has no log). Nothing is written before the checks pass; a failed copy leaves
// the data files and, per branch, a prefix of the source's commits in the target, which a later
// push completes. The target is not locked.
async::promise<void> push(const dataset& source, std::shared_ptr<storage::writer> target);
async::promise<void> push(const dataset_view& source, std::shared_ptr<storage::writer> target);

}  // namespace velari
