// Claiming the next version of a branch among writers that share nothing but the storage: a
// writer stores an empty reservation file (kind 'r', named with the version and its client id),
// lists the folder again and keeps the version only when no commit file of that version exists
// and no live reservation of it sorts before its own. Also the small writes and removals that
// reservations and lock files rest on, with refusals turned into errors.
#pragma once

#include "log/names.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/base/buffer.hpp"
#include "storage/provider.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace tavrel {

struct reservation_request {
    std::shared_ptr<storage::writer> writer;
    std::string branch_id;
    std::uint32_t client_id = 0;
    // Other writers' reservations older than this are not waited for.
    std::chrono::microseconds stale_age = std::chrono::seconds(30);
};

// Store the object; a refusal fails with storage::write_exception "Failed to write: '<key>'".
async::promise<void> write_file(storage::writer& writer, const std::string& key, base::read_buffer content);
// Remove the object; a refusal fails with storage::write_exception "Failed to remove file <key>".
async::promise<void> remove_file(storage::writer& writer, const std::string& key);
// Claim the next free version of the branch: the reservation file (kind 'r', size and time
// empty). Contention is resolved with growing pauses; the reservation is removed on every path
// that gives the version up.
async::promise<commit_file> reserve_version(std::shared_ptr<const reservation_request> request);

}  // namespace tavrel
