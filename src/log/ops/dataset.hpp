// The dataset object that the meta log is replayed onto: identity, metadata, minimum reader and
// writer versions and the branch table; the branch record of the table; the dataset-level
// errors and the lookups of branches by id or name.
#pragma once

#include "log/records.hpp"
#include "runtime/base/exception.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/json.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velari {

struct exception : base::exception {
    using base::exception::exception;
};

// "Attempted to access an unavailable dataset"
struct dataset_unavailable_exception : exception {
    dataset_unavailable_exception() : exception("Attempted to access an unavailable dataset") {}
};

// "Cannot modify dataset in read-only mode"
struct read_only_dataset_modification_exception : exception {
    read_only_dataset_modification_exception() : exception("Cannot modify dataset in read-only mode") {}
};

// "The branch <name> does not exist"
struct branch_not_found_exception : exception {
    explicit branch_not_found_exception(const std::string& name) : exception("The branch {} does not exist", name) {}
};

// "The branch <name> already exists"
struct branch_exists_exception : exception {
    explicit branch_exists_exception(const std::string& name) : exception("The branch {} already exists", name) {}
};

// "The tag <name> does not exist"
struct tag_not_found_exception : exception {
    explicit tag_not_found_exception(const std::string& name) : exception("The tag {} does not exist", name) {}
};

// "The tag <name> already exists"
struct tag_exists_exception : exception {
    explicit tag_exists_exception(const std::string& name) : exception("The tag {} already exists", name) {}
};

class dataset;

namespace impl {
class meta_operation;
}

// What owns a dataset object (the data container): it tells whether the dataset has a writer and
// commits the dataset's pending meta operations.
class dataset_owner {
public:
    virtual ~dataset_owner() = default;
    virtual bool writable() const = 0;
    // Write the target's pending meta operations as one commit of the meta branch (with the
    // message, when given), then replay the meta branch into the target. Owners that cannot
    // write fail with read_only_dataset_modification_exception.
    virtual async::promise<void> commit_meta_operation(dataset& target, std::optional<std::string> message);
};

// A branch of the table. The log's branch record carries id, name, timestamp (`created`), the
// fork point (`parent`), merges, tags and the versions other branches start from or merge
// (`references`); the dataset adds its owner and the snapshots kept for the log.
class branch : public tavrel::branch {
public:
    using tavrel::branch::branch;

    std::vector<std::shared_ptr<void>> snapshots;
    std::weak_ptr<velari::dataset> owner;
};

class dataset : public std::enable_shared_from_this<dataset> {
public:
    explicit dataset(std::shared_ptr<dataset_owner> owner_ = {});
    // Breaks the graph of branches that point at each other through their fork and merge points.
    ~dataset();
    dataset(const dataset&) = delete;
    dataset& operator=(const dataset&) = delete;

    // Put the fields a replay sets back to their values before the first operation (the branch
    // table stays).
    void reset_for_replay();
    // Reset, then apply every operation of every commit in order.
    void replay(const std::vector<std::shared_ptr<tavrel::commit>>& commits);

    std::map<std::string, std::shared_ptr<velari::branch>> branches;
    std::shared_ptr<dataset_owner> owner;
    std::string id;
    std::string name;
    std::string description;
    std::int64_t created_time = 0;  // microseconds since the epoch
    std::string version;
    qen::json metadata = qen::json::object();
    std::uint16_t min_reader = 0;
    std::uint16_t min_writer = 0;
    std::vector<std::unique_ptr<impl::meta_operation>> pending_operations;
};

// The dataset behind `weak`; dataset_unavailable_exception when it is gone.
std::shared_ptr<dataset> lock_dataset(const std::weak_ptr<dataset>& weak);
// As lock_dataset, and read_only_dataset_modification_exception when the dataset has no writer.
std::shared_ptr<dataset> check_writable(const std::weak_ptr<dataset>& weak);

namespace branches {

// The branch whose id is `text`, else the first in table order named `text`, else null.
std::shared_ptr<velari::branch> find(const std::weak_ptr<dataset>& weak, const std::string& text);
// As find, branch_not_found_exception when there is none.
std::shared_ptr<velari::branch> get(const std::weak_ptr<dataset>& weak, const std::string& text);

}  // namespace branches

}  // namespace velari
