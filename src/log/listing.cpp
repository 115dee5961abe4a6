#include "log/listing.hpp"

#include "log/pause.hpp"
#include "log/records.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/log.hpp"

#include <algorithm>
#include <new>

namespace tavrel {

namespace {

const std::string logger = "velari";

std::int64_t micros_of(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

bool is_reservation(const commit_file& file) {
    return kind_of(file.path) == 'r';
}

async::promise<std::vector<storage::resource_meta>> list_attempt(std::shared_ptr<storage::reader> reader,
                                                                 std::string prefix, int budget, int attempt) {
    auto listing = reader->list(prefix);
    return std::move(listing).then_outcome(
        [reader, prefix, budget, attempt](async::outcome<std::vector<storage::resource_meta>> result) mutable
        -> async::promise<std::vector<storage::resource_meta>> {
            if (result.has_value()) {
                return async::make_fulfilled_promise(std::move(result).value());
            }
            base::log_message(base::log_level::debug, logger, "Failed to list files in path '{}'.", prefix);
            try {
                std::rethrow_exception(result.exception());
            } catch (const std::bad_alloc&) {
                throw;
            } catch (...) {
                if (budget <= 0) {
                    throw;
                }
            }
            return back_off(attempt).then([reader, prefix, budget, attempt]() mutable {
                return list_attempt(std::move(reader), std::move(prefix), budget - 1, attempt + 1);
            });
        });
}

async::promise<std::vector<commit_file>> resolved_pass(std::shared_ptr<storage::reader> reader, std::string folder,
                                                       std::optional<std::string> last_id, std::int64_t start_time,
                                                       std::chrono::microseconds stale_age, int attempt) {
    return list_folder_commit_files(reader, folder)
        .then([reader, folder, last_id, start_time, stale_age,
               attempt](std::vector<commit_file> files) mutable -> async::promise<std::vector<commit_file>> {
            if (last_id) {
                drop_commit_files_after(files, *last_id);
            } else {
                while (!files.empty() && is_reservation(files.back())) {
                    files.pop_back();
                }
            }
            if (!resolve_reservations(files, start_time, now_micros(), stale_age)) {
                return async::make_fulfilled_promise(std::move(files));
            }
            return back_off(attempt).then([=]() mutable {
                return resolved_pass(std::move(reader), std::move(folder), std::move(last_id), start_time, stale_age,
                                     attempt + 1);
            });
        });
}

}  // namespace


async::promise<std::vector<storage::resource_meta>> list_with_retries(std::shared_ptr<storage::reader> reader,
                                                                      std::string prefix, int budget) {
    return list_attempt(std::move(reader), std::move(prefix), budget, 0);
}

async::promise<std::vector<commit_file>> list_folder_commit_files(std::shared_ptr<storage::reader> reader,
                                                                  std::string folder) {
    return list_with_retries(std::move(reader), std::move(folder), 100)
        .then([](std::vector<storage::resource_meta> entries) {
            std::vector<commit_file> files;
            files.reserve(entries.size());
            for (auto& entry : entries) {
                const std::string_view path = entry.path;
                if (path.size() < commit_name_length || !path.ends_with(".jsonl") ||
                    file_name_of(path).size() != commit_name_length) {
                    continue;
                }
                files.push_back(commit_file{std::move(entry.path), static_cast<std::uint64_t>(entry.size),
                                            micros_of(entry.last_modified)});
            }
            std::stable_sort(files.begin(), files.end(),
                             [](const commit_file& a, const commit_file& b) { return a.path < b.path; });
            return files;
        });
}

async::promise<std::vector<commit_file>> list_branch_commit_files(std::shared_ptr<storage::reader> reader,
                                                                  const std::string& branch_id, bool plain,
                                                                  std::chrono::microseconds stale_age) {
    std::string folder = branch_folder(branch_id);
    if (plain) {
        return list_folder_commit_files(std::move(reader), std::move(folder))
            .then([](std::vector<commit_file> files) {
                drop_reservation_files(files);
                return files;
            });
    }
    return list_resolved_commit_files(std::move(reader), std::move(folder), now_micros(), stale_age);
}

async::promise<std::vector<commit_file>> list_resolved_commit_files(std::shared_ptr<storage::reader> reader,
                                                                    std::string folder, std::int64_t start_time,
                                                                    std::chrono::microseconds stale_age) {
    return resolved_pass(std::move(reader), std::move(folder), std::nullopt, start_time, stale_age, 0);
}

async::promise<std::vector<commit_file>> list_resolved_commit_files_until(std::shared_ptr<storage::reader> reader,
                                                                          std::string folder, std::string last_id,
                                                                          std::int64_t start_time,
                                                                          std::chrono::microseconds stale_age) {
    return resolved_pass(std::move(reader), std::move(folder), std::move(last_id), start_time, stale_age, 0);
}

void drop_reservation_files(std::vector<commit_file>& files) {
    std::erase_if(files, is_reservation);
}

void drop_commit_files_after(std::vector<commit_file>& files, std::string_view last_id) {
    std::erase_if(files, [last_id](const commit_file& file) {
        const std::string_view id = commit_id_of(file.path);
        const std::size_t n = std::min<std::size_t>(19, last_id.size());
        const int order = id.substr(0, n).compare(last_id.substr(0, n));
        return order > 0 || (order == 0 && last_id.size() < id.size());
    });
}

bool resolve_reservations(std::vector<commit_file>& files, std::int64_t start_time, std::int64_t now,
                          std::chrono::microseconds stale_age) {
    std::vector<commit_file> pending;
    std::vector<commit_file> kept;
    kept.reserve(files.size());
    for (auto& file : files) {
        (is_reservation(file) ? pending : kept).push_back(std::move(file));
    }
    files = std::move(kept);
    std::erase_if(pending, [&files](const commit_file& reservation) {
        const std::uint32_t version = parse_commit_version(reservation);
        const auto it = std::lower_bound(files.begin(), files.end(), version, [](const commit_file& f, std::uint32_t v) {
            return parse_commit_version(f) < v;
        });
        return it != files.end() && parse_commit_version(*it) == version;
    });
    if (pending.empty()) {
        return false;
    }
    std::vector<commit_file> stale;
    std::erase_if(pending, [&](const commit_file& reservation) {
        if (now - reservation.modification_time.value() > stale_age.count()) {
            stale.push_back(reservation);
            return true;
        }
        return false;
    });
    if (pending.empty()) {
        report_unclean_reservations(stale);
        return false;
    }
    if (now - start_time <= reservation_wait_limit) {
        return true;
    }
    report_unclean_reservations(stale);
    report_unclean_reservations(pending);
    return false;
}

void report_unclean_reservations(const std::vector<commit_file>& files) {
    for (const auto& file : files) {
        base::log_message(base::log_level::error, logger, "Commit reservation file: {} was not properly cleaned up.",
                          file.path);
    }
}

std::uint32_t settled_version(const std::vector<commit_file>& files) {
    if (files.empty()) {
        return 0;
    }
    std::int64_t newest = files.back().modification_time.value();
    std::int64_t limit = newest - reservation_wait_limit;
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        const std::int64_t t = it->modification_time.value();
        if (t > newest) {
            newest = t;
            limit = t - reservation_wait_limit;
        }
        if (t <= limit) {
            return parse_commit_version(*it);
        }
    }
    return 0;
}

}  // namespace tavrel
