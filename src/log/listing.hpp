// Listings of a branch folder as ordered commit files. Reservation files (kind 'r') are never
// returned: the plain listings drop them; the resolved listings first wait, with growing pauses,
// while a reservation older than the newest commit is still pending (its writer is about to
// write an older version), and stop waiting for one whose own age passes the stale limit.
#pragma once

#include "log/names.hpp"
#include "runtime/async/promise.hpp"
#include "storage/provider.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrel {

// The longest a resolved listing waits for pending reservations, from its start time.
inline constexpr std::int64_t reservation_wait_limit = 600'000'000;

// List the prefix; a failed call is logged at debug level and retried after a pause, `budget`
// more times (std::bad_alloc is not retried).
async::promise<std::vector<storage::resource_meta>> list_with_retries(std::shared_ptr<storage::reader> reader,
                                                                      std::string prefix, int budget);
// Every commit file of the folder, reservations included, sorted by path.
async::promise<std::vector<commit_file>> list_folder_commit_files(std::shared_ptr<storage::reader> reader,
                                                                  std::string folder);
// The branch's commit files without reservations: plain, or resolved (waiting for pending ones).
async::promise<std::vector<commit_file>> list_branch_commit_files(std::shared_ptr<storage::reader> reader,
                                                                  const std::string& branch_id, bool plain,
                                                                  std::chrono::microseconds stale_age);
// Resolved listing of the folder; with `last_id`, cut after that commit id.
async::promise<std::vector<commit_file>> list_resolved_commit_files(std::shared_ptr<storage::reader> reader,
                                                                    std::string folder, std::int64_t start_time,
                                                                    std::chrono::microseconds stale_age);
async::promise<std::vector<commit_file>> list_resolved_commit_files_until(std::shared_ptr<storage::reader> reader,
                                                                          std::string folder, std::string last_id,
                                                                          std::int64_t start_time,
                                                                          std::chrono::microseconds stale_age);

void drop_reservation_files(std::vector<commit_file>& files);
// Drop every file whose commit id sorts after `last_id`.
void drop_commit_files_after(std::vector<commit_file>& files, std::string_view last_id);
// Take the reservations out of `files` and answer whether the folder must be listed again: a
// reservation whose version has no commit file and whose age (now minus its modification time)
// is within `stale_age` is pending, until `now - start_time` passes the wait limit. Stale and
// finally unclean reservations are reported.
bool resolve_reservations(std::vector<commit_file>& files, std::int64_t start_time, std::int64_t now,
                          std::chrono::microseconds stale_age);
// One error record per file: "Commit reservation file: <path> was not properly cleaned up."
void report_unclean_reservations(const std::vector<commit_file>& files);
// The version of the newest commit file that is at least 600 s older than the newest file at
// or after it in name order; 0 when none.
std::uint32_t settled_version(const std::vector<commit_file>& files);

}  // namespace tavrel
