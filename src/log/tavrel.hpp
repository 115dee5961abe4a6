// The log handle of one dataset: access to its files, the meta branch, and the queue of
// transactions that the handle commits strictly one at a time, in the order they were begun.
// Always owned by a std::shared_ptr. Committing claims a version through reservation files,
// writes one commit file, removes the reservation and merges the branch's tail of small commit
// files when it has grown large enough.
#pragma once

#include "log/commit_content.hpp"
#include "log/lock.hpp"
#include "log/records.hpp"
#include "log/snapshot.hpp"
#include "runtime/async/callable.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace tavrel {

class reservation_renewal;

// The compaction callback of a pending transaction: folds the branch's trailing small commits
// into one transaction (null: nothing to write).
using on_commit_callable = async::impl::unique_callable<async::promise<std::shared_ptr<transaction>>(std::shared_ptr<snapshot>)>;

struct pending_transaction {
    std::shared_ptr<tavrel::transaction> transaction;
    std::shared_ptr<tavrel::branch> branch;
    on_commit_callable on_commit;
    std::shared_ptr<tavrel::lock> lock;
    bool force = false;
};

// Compaction starts when the trailing run of small commits holds this many bytes.
inline constexpr std::uint64_t compaction_threshold = 262144;

class tavrel : public std::enable_shared_from_this<tavrel> {
public:
    explicit tavrel(std::shared_ptr<storage::writer> writer);
    explicit tavrel(std::shared_ptr<storage::reader> reader);

    // Whether a dataset's log exists at the reader's location.
    static async::promise<bool> exists(std::shared_ptr<storage::reader> reader);
    // Start a new log by writing its first meta commit, only where none exists: a location that
    // has one (also one written concurrently) fails with log_exists_exception.
    static async::promise<std::shared_ptr<tavrel>> create(std::shared_ptr<storage::writer> writer, transaction content);
    // A read-only or writable handle on an existing log; log_notexists_exception otherwise.
    static async::promise<std::shared_ptr<tavrel>> open(std::shared_ptr<storage::reader> reader);
    static async::promise<std::shared_ptr<tavrel>> open(std::shared_ptr<storage::writer> writer);

    // A new handle (fresh client id) over the writer a log handle record names, else over its
    // reader (handle_json.hpp). std::invalid_argument "Invalid JSON for tavrel", thrown at once, for
    // a record that is not an object, names neither, or whose description is not an object with a
    // string url and string options.
    static async::promise<std::shared_ptr<tavrel>> from_json(const qen::const_json& record);

    // The branch at the version (its newest commit without one), every replayed commit loaded.
    async::promise<std::shared_ptr<::tavrel::snapshot>> snapshot(std::shared_ptr<branch> branch,
                                                       std::optional<std::string> version = std::nullopt);

    // Queue a new, empty transaction on the branch.
    std::shared_ptr<transaction> begin_transaction(std::shared_ptr<branch> branch, on_commit_callable on_commit = {},
                                                   bool force = false);
    // The same under the branch lock `name`; null when another client holds it.
    async::promise<std::shared_ptr<transaction>> begin_locked_transaction(std::shared_ptr<branch> branch,
                                                                          const std::string& name,
                                                                          on_commit_callable on_commit = {});
    // Request the commit of a begun transaction: the commit id, or "" when nothing was written.
    async::promise<std::string> commit(std::shared_ptr<transaction> transaction);

    // Merge the branch's trailing run of small commits (line merge, or the callback's fold).
    async::promise<commit_file> compact_small_commits(on_commit_callable on_commit, std::shared_ptr<raw_snapshot> raw);

    const std::shared_ptr<commit_files_manager>& files() const noexcept { return files_; }
    const std::shared_ptr<branch>& meta_branch() const noexcept { return meta_branch_; }

private:
    void process_front_();
    void finish_front_(async::outcome<std::string> result);
    async::promise<std::string> write_transaction(std::shared_ptr<transaction> content, std::shared_ptr<branch> branch,
                                                  std::shared_ptr<on_commit_callable> on_commit);
    // Remove the reservation of the stored commit (stopping `renewal` first) and fold the tail
    // of small commits when it is due.
    async::promise<commit_file> finish_commit(commit_file written, std::shared_ptr<branch> branch,
                                              std::shared_ptr<on_commit_callable> on_commit,
                                              std::shared_ptr<reservation_renewal> renewal);

    struct request {
        async::producer<std::string> producer;
    };

    std::shared_ptr<commit_files_manager> files_;
    std::shared_ptr<branch> meta_branch_;
    std::recursive_mutex queue_mutex_;
    std::unordered_map<std::shared_ptr<transaction>, request> commit_requests_;
    std::deque<pending_transaction> pending_transactions_;
    bool committing_ = false;
};

// The trailing run of small, unreferenced commits of consecutive versions (cached in `raw`).
raw_snapshot::run trailing_meta_commits(raw_snapshot& raw);
// Whether a compaction is due after the small commit that ends `raw`.
bool compaction_due(raw_snapshot& raw);
// Whether it would be due but for missing versions among the trailing small commits (versions
// other writers reserved and are still writing).
bool due_but_for_a_gap(raw_snapshot& raw);
// The merged file's name: the last commit's name with kind 'o' and the first merged version.
commit_file merged_file_name(const commit_file& last, std::uint32_t first_version);

// The location a log's messages name: the "original_url" option, else the URL, passed through
// storage::redact_url (no password or signature reaches a message).
std::string original_url(const storage::provider_base& provider);

}  // namespace tavrel
