#include "log/reservation.hpp"

#include "log/listing.hpp"
#include "log/pause.hpp"
#include "log/records.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/detached.hpp"
#include "storage/errors.hpp"

#include <algorithm>

namespace tavrel {

namespace {

// Passes over a listing that does not show the reservation just written before giving it up.
constexpr int invisible_passes = 50;

enum class claim { stands, wait, conflict };

claim judge(const std::vector<commit_file>& files, const commit_file& reservation, std::int64_t now,
            std::chrono::microseconds stale_age) {
    const std::uint32_t version = parse_commit_version(reservation);
    bool seen = false;
    bool others_after = false;
    for (const auto& file : files) {
        if (parse_commit_version(file) != version) {
            continue;
        }
        if (kind_of(file.path) != 'r') {
            return claim::conflict;
        }
        if (file.path == reservation.path) {
            seen = true;
            continue;
        }
        // A reservation whose writer is gone (a crash) must not hold the version for ever.
        if (file.modification_time && now - *file.modification_time > stale_age.count()) {
            continue;
        }
        if (!seen) {
            return claim::conflict;
        }
        others_after = true;
    }
    if (!seen) {
        return claim::wait;
    }
    return others_after ? claim::wait : claim::stands;
}

async::promise<commit_file> verify(std::shared_ptr<const reservation_request> request, commit_file reservation,
                                   int attempt, int invisible);

async::promise<commit_file> give_up(std::shared_ptr<const reservation_request> request, const commit_file& reservation,
                                    int attempt) {
    return remove_file(*request->writer, reservation.path).then([request, attempt]() {
        return back_off(attempt).then([request]() { return reserve_version(request); });
    });
}

async::promise<commit_file> verify(std::shared_ptr<const reservation_request> request, commit_file reservation,
                                   int attempt, int invisible) {
    return list_folder_commit_files(request->writer->reader(), branch_folder(request->branch_id))
        .then_outcome([request, reservation, attempt,
                       invisible](async::outcome<std::vector<commit_file>> listed) mutable -> async::promise<commit_file> {
            if (!listed.has_value()) {
                // A reservation nobody will finish would make readers wait for it.
                auto error = listed.exception();
                return remove_file(*request->writer, reservation.path)
                    .then_outcome([error](async::outcome<void>) -> commit_file { std::rethrow_exception(error); });
            }
            std::vector<commit_file> files = std::move(listed).value();
            const claim verdict = judge(files, reservation, now_micros(), request->stale_age);
            if (verdict == claim::stands) {
                return async::make_fulfilled_promise(std::move(reservation));
            }
            const bool visible = std::any_of(files.begin(), files.end(),
                                             [&](const commit_file& f) { return f.path == reservation.path; });
            const int next_invisible = visible ? 0 : invisible + 1;
            if (verdict == claim::conflict || next_invisible > invisible_passes) {
                return give_up(request, reservation, attempt);
            }
            return back_off(attempt).then([request, reservation, attempt, next_invisible]() mutable {
                return verify(std::move(request), std::move(reservation), attempt + 1, next_invisible);
            });
        });
}

}  // namespace

async::promise<void> write_file(storage::writer& writer, const std::string& key, base::read_buffer content) {
    return writer.write(key, content).then([key](bool stored) {
        if (!stored) {
            throw storage::write_exception("Failed to write: '{}'", key);
        }
    });
}

async::promise<void> remove_file(storage::writer& writer, const std::string& key) {
    return writer.remove(key).then([key](bool removed) {
        if (!removed) {
            throw storage::write_exception("Failed to remove file {}", key);
        }
    });
}

async::promise<commit_file> reserve_version(std::shared_ptr<const reservation_request> request) {
    return list_folder_commit_files(request->writer->reader(), branch_folder(request->branch_id))
        .then([request](std::vector<commit_file> files) {
            const std::uint32_t version = files.empty() ? 1 : parse_commit_version(files.back()) + 1;
            commit_file reservation = commit_file_name(request->branch_id, version, request->client_id, 'r');
            auto write = write_file(*request->writer, reservation.path, base::read_buffer());
            // A consumer cancelled after the write succeeded leaves no reservation behind.
            write.set_discard_handler([request, path = reservation.path]() {
                async::detach(remove_file(*request->writer, path));
            });
            return std::move(write).then([request, reservation]() mutable {
                return verify(std::move(request), std::move(reservation), 0, 0);
            });
        });
}

}  // namespace tavrel
