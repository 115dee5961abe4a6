// Claiming the next version of a branch among writers that share nothing but the storage: a
// writer stores an empty reservation file (kind 'r', named with the version and its client id),
// lists the folder again and keeps the version only when no commit file of that version exists
// and no live reservation of it sorts before its own. While it holds the version the writer
// rewrites the file at a fraction of the stale age, so that a reservation nobody rewrites (its
// writer was killed) is passed over after that short age while a slow live writer is not. Also
// the small writes and removals that reservations and lock files rest on, with refusals turned
// into errors.
#pragma once

#include "log/names.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/base/buffer.hpp"
#include "storage/provider.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrel {

struct reservation_request {
    std::shared_ptr<storage::writer> writer;
    std::string branch_id;
    std::uint32_t client_id = 0;
    // Other writers' reservations older than this are not waited for; this writer rewrites its
    // own every fifth of it.
    std::chrono::microseconds stale_age = default_stale_reservation_age;
};

// Keeps one reservation file fresh: rewrites it (empty) every interval until stopped.
// Thread-safe.
class reservation_renewal : public std::enable_shared_from_this<reservation_renewal> {
public:
    // Rewrite `path` every `interval`, the first time one interval from now; `written_at` is when
    // the file's first write began (microseconds since the epoch).
    static std::shared_ptr<reservation_renewal> start(std::shared_ptr<storage::writer> writer, std::string path,
                                                      std::chrono::microseconds interval, std::int64_t written_at);
    reservation_renewal(std::shared_ptr<storage::writer> writer, std::string path, std::chrono::microseconds interval,
                        std::int64_t written_at);

    // Begin no further rewrite. Completes once a rewrite in flight has ended, so that a removal
    // chained after it cannot be undone by a late rewrite.
    async::promise<void> stop();
    // When the newest completed write of the file began (microseconds since the epoch).
    std::int64_t renewed_at() const;

private:
    void schedule_();

    std::shared_ptr<storage::writer> writer_;
    std::string path_;
    std::chrono::microseconds interval_;
    mutable std::mutex mutex_;
    std::int64_t renewed_at_;
    bool stopped_ = false;
    bool in_flight_ = false;
    std::vector<async::producer<void>> stopped_waiters_;
};

// A claimed version: its reservation file and the renewal that keeps the file fresh.
struct held_reservation {
    commit_file file;
    std::shared_ptr<reservation_renewal> renewal;
};

// Store the object; a refusal fails with storage::write_exception "Failed to write: '<key>'".
async::promise<void> write_file(storage::writer& writer, const std::string& key, base::read_buffer content);
// Remove the object; a refusal fails with storage::write_exception "Failed to remove file <key>".
async::promise<void> remove_file(storage::writer& writer, const std::string& key);
// Claim the next free version of the branch: the reservation file (kind 'r', size and time
// empty), renewed from its first write on. Contention is resolved with growing pauses; the
// reservation is released on every path that gives the version up.
async::promise<held_reservation> reserve_version(std::shared_ptr<const reservation_request> request);
// Stop renewing the reservation, then remove its file.
async::promise<void> release_reservation(std::shared_ptr<storage::writer> writer, const held_reservation& held);

}  // namespace tavrel
