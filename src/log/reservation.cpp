#include "log/reservation.hpp"

#include "log/listing.hpp"
#include "log/pause.hpp"
#include "log/records.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/detached.hpp"
#include "runtime/base/exception.hpp"
#include "runtime/base/log.hpp"
#include "storage/errors.hpp"

#include <algorithm>
#include <utility>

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

async::promise<held_reservation> verify(std::shared_ptr<const reservation_request> request, held_reservation held,
                                        int attempt, int invisible);

async::promise<held_reservation> give_up(std::shared_ptr<const reservation_request> request,
                                         const held_reservation& held, int attempt) {
    return release_reservation(request->writer, held).then([request, attempt]() {
        return back_off(attempt).then([request]() { return reserve_version(request); });
    });
}

async::promise<held_reservation> verify(std::shared_ptr<const reservation_request> request, held_reservation held,
                                        int attempt, int invisible) {
    return list_folder_commit_files(request->writer->reader(), branch_folder(request->branch_id))
        .then_outcome([request, held, attempt,
                       invisible](async::outcome<std::vector<commit_file>> listed) mutable -> async::promise<held_reservation> {
            if (!listed.has_value()) {
                // A reservation nobody will finish would make readers wait for it.
                auto error = listed.exception();
                return release_reservation(request->writer, held)
                    .then_outcome([error](async::outcome<void>) -> held_reservation { std::rethrow_exception(error); });
            }
            std::vector<commit_file> files = std::move(listed).value();
            const claim verdict = judge(files, held.file, now_micros(), request->stale_age);
            if (verdict == claim::stands) {
                return async::make_fulfilled_promise(std::move(held));
            }
            const bool visible = std::any_of(files.begin(), files.end(),
                                             [&](const commit_file& f) { return f.path == held.file.path; });
            const int next_invisible = visible ? 0 : invisible + 1;
            if (verdict == claim::conflict || next_invisible > invisible_passes) {
                return give_up(request, held, attempt);
            }
            return back_off(attempt).then([request, held, attempt, next_invisible]() mutable {
                return verify(std::move(request), std::move(held), attempt + 1, next_invisible);
            });
        });
}

// A fifth of the stale age (at least a millisecond): a reservation then misses several rewrites
// in a row before anyone takes it for a dead writer's.
std::chrono::microseconds renewal_interval(std::chrono::microseconds stale_age) {
    return std::max<std::chrono::microseconds>(stale_age / 5, std::chrono::milliseconds(1));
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

async::promise<held_reservation> reserve_version(std::shared_ptr<const reservation_request> request) {
    return list_folder_commit_files(request->writer->reader(), branch_folder(request->branch_id))
        .then([request](std::vector<commit_file> files) {
            const std::uint32_t version = files.empty() ? 1 : parse_commit_version(files.back()) + 1;
            commit_file reservation = commit_file_name(request->branch_id, version, request->client_id, 'r');
            const std::int64_t started = now_micros();
            auto write = write_file(*request->writer, reservation.path, base::read_buffer());
            // A consumer cancelled after the write succeeded leaves no reservation behind.
            write.set_discard_handler([request, path = reservation.path]() {
                async::detach(remove_file(*request->writer, path));
            });
            return std::move(write).then([request, reservation, started]() mutable {
                auto renewal = reservation_renewal::start(request->writer, reservation.path,
                                                          renewal_interval(request->stale_age), started);
                return verify(std::move(request), held_reservation{std::move(reservation), std::move(renewal)}, 0, 0);
            });
        });
}

async::promise<void> release_reservation(std::shared_ptr<storage::writer> writer, const held_reservation& held) {
    return held.renewal->stop().then([writer, path = held.file.path]() { return remove_file(*writer, path); });
}

reservation_renewal::reservation_renewal(std::shared_ptr<storage::writer> writer, std::string path,
                                         std::chrono::microseconds interval, std::int64_t written_at)
    : writer_(std::move(writer)), path_(std::move(path)), interval_(interval), renewed_at_(written_at) {}

std::shared_ptr<reservation_renewal> reservation_renewal::start(std::shared_ptr<storage::writer> writer,
                                                                std::string path, std::chrono::microseconds interval,
                                                                std::int64_t written_at) {
    auto made = std::make_shared<reservation_renewal>(std::move(writer), std::move(path), interval, written_at);
    made->schedule_();
    return made;
}

void reservation_renewal::schedule_() {
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(interval_);
    async::detach(after(delay).then([self = shared_from_this()]() -> async::promise<void> {
        {
            const std::lock_guard lock(self->mutex_);
            if (self->stopped_) {
                return async::make_fulfilled_promise();
            }
            self->in_flight_ = true;
        }
        const std::int64_t started = now_micros();
        return write_file(*self->writer_, self->path_, base::read_buffer())
            .then_outcome([self, started](async::outcome<void> written) {
                if (!written.has_value()) {
                    // Not fatal: the writer sees the missed renewal before it writes its commit.
                    base::log_message(base::log_level::warning, base::loggers::velari,
                                      "Failed to renew the commit reservation {}: {}", self->path_,
                                      base::error_message(written.exception()));
                }
                std::vector<async::producer<void>> waiters;
                bool stopped = false;
                {
                    const std::lock_guard lock(self->mutex_);
                    self->in_flight_ = false;
                    if (written.has_value()) {
                        self->renewed_at_ = std::max(self->renewed_at_, started);
                    }
                    stopped = self->stopped_;
                    waiters.swap(self->stopped_waiters_);
                }
                if (!stopped) {
                    self->schedule_();
                }
                for (auto& waiter : waiters) {
                    waiter.set_value();
                }
            });
    }));
}

async::promise<void> reservation_renewal::stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    if (!in_flight_) {
        return async::make_fulfilled_promise();
    }
    auto [stopped, producer] = async::make_pending_promise<void>();
    stopped_waiters_.push_back(std::move(producer));
    return std::move(stopped);
}

std::int64_t reservation_renewal::renewed_at() const {
    const std::lock_guard lock(mutex_);
    return renewed_at_;
}

}  // namespace tavrel
