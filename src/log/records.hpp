// The in-memory records of the operation log: commit records (shared, filled in place when
// their file is read), branches with their fork point, merges and tags, raw snapshots (a
// branch's commit list up to one version and its replay list), the manager of the log's files
// and a transaction (the content of one commit file still to be written). Branches, raw
// snapshots and branch caches are changed only on the main queue; a commit record's content is
// guarded by its one-byte loading flag.
#pragma once

#include "log/names.hpp"
#include "log/operation.hpp"
#include "log/tag.hpp"
#include "storage/provider.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace tavrel {

struct raw_snapshot;
class snapshot;

// Microseconds since the epoch on the system clock.
std::int64_t now_micros();

struct commit {
    std::optional<commit_file> file;  // empty for a branch's creation record
    std::string id;
    std::string revision;
    std::int64_t time = 0;
    std::int64_t client_timestamp = 0;
    std::optional<std::string> message;
    std::string release;  // empty until the content is loaded
    std::vector<std::unique_ptr<operation>> operations;
    std::atomic<unsigned char> loading{0};

    void lock_content() noexcept {
        while (loading.exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    void unlock_content() noexcept { loading.store(0, std::memory_order_release); }
    bool loaded() {
        lock_content();
        const bool result = !release.empty();
        unlock_content();
        return result;
    }

    // One history line: the id padded to 19, the UTC time and the message.
    std::string to_string() const;
};

class branch {
public:
    struct parent_point {
        std::shared_ptr<tavrel::branch> source;
        std::string version;
    };

    branch(std::string id, std::string name, std::int64_t created, std::optional<parent_point> parent = {});
    virtual ~branch() = default;

    std::string id;
    std::string name;
    std::int64_t created = 0;
    std::shared_ptr<raw_snapshot> parent;
    std::map<std::string, std::shared_ptr<raw_snapshot>> merges;
    std::map<std::string, std::shared_ptr<velari::tag>> tags;
    std::set<std::string> references;
    std::vector<std::shared_ptr<commit>> commits;
    bool deleted = false;

    // The tag with this id, or null.
    std::shared_ptr<velari::tag> find_tag(const std::string& tag_id) const;
    // Whether a fork, a merge or a tag points at this commit id.
    bool is_referenced(const std::string& commit_id) const;
};

struct raw_snapshot {
    std::shared_ptr<tavrel::branch> branch;
    std::string version;
    std::vector<std::shared_ptr<commit>> commits;
    std::unordered_set<std::string> superseded;
    std::vector<std::shared_ptr<commit>> effective;
    struct run {
        std::size_t start = 0;
        std::size_t count = 0;
    } trailing_run;
};

struct transaction {
    std::vector<std::unique_ptr<operation>> operations;
    std::optional<std::string> message;
};

// The log's access to its files: writer (empty when read-only), reader and the client id that
// names this handle's reservation and lock files.
class commit_files_manager : public std::enable_shared_from_this<commit_files_manager> {
public:
    explicit commit_files_manager(std::shared_ptr<storage::writer> writer);
    explicit commit_files_manager(std::shared_ptr<storage::reader> reader);

    std::shared_ptr<storage::writer> writer;
    std::shared_ptr<storage::reader> reader;
    std::uint32_t client_id = 0;
    // A reservation older than this (by its listed modification time) belongs to a writer that
    // is gone: readers stop waiting for it and writers stop yielding to it. A live writer
    // rewrites its reservation every fifth of this age.
    std::chrono::microseconds stale_reservation_age = default_stale_reservation_age;

    // The branch's raw snapshot at the version (the newest without one), dependencies loaded and
    // replay list built.
    async::promise<std::shared_ptr<raw_snapshot>> load_raw_snapshot(std::shared_ptr<tavrel::branch> branch,
                                                                    std::optional<std::string> version);
    // Load the parent and merged branches of `raw`, then build its replay list.
    async::promise<std::shared_ptr<raw_snapshot>> load_dependencies(std::shared_ptr<raw_snapshot> raw);
    // The id of the branch's newest commit, or "0000000000v00000000".
    async::promise<std::string> latest_version(std::shared_ptr<tavrel::branch> branch);
    // Remove the reservation of a commit file name (or exactly the key, for kind 'o').
    async::promise<void> remove_reservation(std::string name);

private:
    void load_dependency_(std::vector<async::promise<void>>& loads, const std::shared_ptr<raw_snapshot>& dependency);
};

// The branch's commit records up to `version` (all without one), `superseded` filled. A
// writable manager waits for other writers' pending reservations before a commit id unless
// `wait_for_pending` is false (the commit pipeline, which never merges across a missing version).
async::promise<std::shared_ptr<raw_snapshot>> list_commits(std::shared_ptr<commit_files_manager> manager,
                                                           std::shared_ptr<branch> branch,
                                                           std::optional<std::string> version,
                                                           bool wait_for_pending = true);

// The branch's commit records up to `version` (a commit id this writer stored), listed afresh
// once every pending reservation of an earlier version is resolved: no cached list is used.
async::promise<std::shared_ptr<raw_snapshot>> list_settled_commits(std::shared_ptr<commit_files_manager> manager,
                                                                   std::shared_ptr<branch> branch, std::string version);

// Build `effective` of `raw` from its parent's and merged branches' lists and its own records,
// and keep the branch's cached list the one that reaches furthest.
void build_effective(raw_snapshot& raw);

// The ids of records a merged file of `commits` already carries.
std::unordered_set<std::string> superseded_ids(const std::vector<std::shared_ptr<commit>>& commits);

}  // namespace tavrel
