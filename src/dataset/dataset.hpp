// The dataset-level object of a dataset of the current format: created, opened and rebuilt from
// the meta branch of its operation log. The object itself (velari::dataset: identity, metadata,
// format versions, branches and tags, pending meta operations) lives with the log operations;
// this file gives it an owner that holds the log and commits its meta operations, and the steps
// that create and open datasets and open writable containers on their branches.
#pragma once

#include "log/ops/dataset.hpp"
#include "log/tavrel.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/json.hpp"

#include <memory>
#include <optional>
#include <string>

namespace storage {
class reader;
class writer;
}  // namespace storage

namespace velari {

class data_container;
class dataset_view;

// The owner of a dataset object: its operation log. Writable when the log has a storage writer.
class dataset_log_owner final : public dataset_owner {
public:
    explicit dataset_log_owner(std::shared_ptr<tavrel::tavrel> log) : log(std::move(log)) {}

    bool writable() const override;
    // Write the target's pending meta operations as one meta commit, then refresh the target.
    // With nothing pending only the refresh runs. A failed commit drops them with its transaction.
    async::promise<void> commit_meta_operation(dataset& target, std::optional<std::string> message) override;

    std::shared_ptr<tavrel::tavrel> log;
};

// The log of a dataset made here; std::invalid_argument for a dataset without a log owner.
const std::shared_ptr<tavrel::tavrel>& dataset_log(const dataset& target);

// Reload the meta branch and replay it into the dataset; `version` names the newest commit replayed.
async::promise<void> refresh_snapshot(const std::shared_ptr<dataset>& target);

// Write a new dataset's first meta commit ("Created dataset": id, creation time, format versions
// 4 and 4, branch "main") and open it. tavrel::log_exists_exception where a dataset already
// exists, also one created concurrently.
async::promise<std::shared_ptr<dataset>> create_dataset(std::shared_ptr<storage::writer> writer);
// Open an existing dataset for writing; tavrel::log_notexists_exception where there is none.
async::promise<std::shared_ptr<dataset>> open_dataset(std::shared_ptr<storage::writer> writer);
// Open an existing dataset read-only: its dataset view (dataset_view::open).
async::promise<std::shared_ptr<dataset_view>> open_dataset(std::shared_ptr<storage::reader> reader);
// The dataset object over an open log, after its first refresh.
async::promise<std::shared_ptr<dataset>> dataset_from_log(std::shared_ptr<tavrel::tavrel> log);
// Whether a dataset exists at the reader's location.
async::promise<bool> dataset_exists(std::shared_ptr<storage::reader> reader);

// Set one metadata entry now and record a "setMetadata" operation for it.
void set_metadata(dataset& target, const std::string& key, qen::json value);

// A writable container at the head of the branch with this id or name;
// branch_not_found_exception, thrown at once, when there is none.
async::promise<std::shared_ptr<data_container>> checkout_branch(const std::shared_ptr<dataset>& target,
                                                                const std::string& branch);

}  // namespace velari
