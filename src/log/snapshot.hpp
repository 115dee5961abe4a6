// Snapshots: a branch at one version with every commit record of its replay list loaded. The
// builder reads the commit files not loaded yet all at once and parses them with as many tasks
// of the background queue as it has workers; a record is read and parsed once per process.
#pragma once

#include "log/records.hpp"

#include <memory>
#include <vector>

namespace tavrel {

class snapshot {
public:
    explicit snapshot(std::shared_ptr<raw_snapshot> raw_) : raw(std::move(raw_)) {}
    std::shared_ptr<raw_snapshot> raw;
};

class snapshot_builder : public std::enable_shared_from_this<snapshot_builder> {
public:
    snapshot_builder(std::shared_ptr<commit_files_manager> manager_, std::shared_ptr<operation_registry> registry_)
        : manager(std::move(manager_)), registry(std::move(registry_)) {}

    // Load every record of raw's replay list and make the snapshot. The builder must be owned by
    // a shared pointer; its steps and parse tasks keep it alive until they have ended (a failed
    // parse settles the promise while other tasks may still run).
    async::promise<std::shared_ptr<snapshot>> build(std::shared_ptr<raw_snapshot> raw_);

    std::shared_ptr<commit_files_manager> manager;
    std::shared_ptr<operation_registry> registry;
    std::shared_ptr<raw_snapshot> raw;
    std::vector<std::shared_ptr<commit>> pending;
    std::vector<std::vector<qen::const_json>> lines;
};

// Build the snapshot of `raw`, keeping the builder alive until it is delivered.
async::promise<std::shared_ptr<snapshot>> build_snapshot(std::shared_ptr<commit_files_manager> manager,
                                                         std::shared_ptr<raw_snapshot> raw);

}  // namespace tavrel
