#include "log/lock.hpp"

#include "log/listing.hpp"
#include "log/pause.hpp"
#include "log/records.hpp"
#include "log/reservation.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/detached.hpp"
#include "runtime/base/log.hpp"

#include <fmt/format.h>

namespace tavrel {

namespace {

std::int64_t micros_of(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

// Rewrite the lock file every interval until the flag drops; a failed rewrite is logged and the
// loop goes on (the next one may succeed before the file counts as stale).
void refresh_loop(std::shared_ptr<storage::writer> writer, std::string path, std::shared_ptr<std::atomic<bool>> alive,
                  std::chrono::milliseconds interval) {
    async::detach(after(interval).then([writer, path, alive, interval]() -> async::promise<void> {
        if (!alive->load()) {
            return async::make_fulfilled_promise();
        }
        return write_file(*writer, path, base::read_buffer())
            .then_outcome([writer, path, alive, interval](async::outcome<void> result) {
                if (!result.has_value()) {
                    base::log_message(base::log_level::warning, "velari", "Failed to refresh lock file {}", path);
                }
                if (alive->load()) {
                    refresh_loop(writer, path, alive, interval);
                }
            });
    }));
}

}  // namespace

lock::lock(lock&& other) noexcept
    : writer(std::move(other.writer)),
      folder(std::move(other.folder)),
      suffix(std::move(other.suffix)),
      path(std::move(other.path)),
      refreshing_(std::move(other.refreshing_)) {
    other.writer.reset();
    other.folder.clear();
    other.suffix.clear();
    other.path.clear();
}

lock& lock::operator=(lock&& other) noexcept {
    if (this != &other) {
        if (held()) {
            async::detach(release());
        }
        writer = std::move(other.writer);
        folder = std::move(other.folder);
        suffix = std::move(other.suffix);
        path = std::move(other.path);
        refreshing_ = std::move(other.refreshing_);
        other.writer.reset();
        other.folder.clear();
        other.suffix.clear();
        other.path.clear();
    }
    return *this;
}

lock::~lock() {
    if (held()) {
        async::detach(release());
    }
}

async::promise<void> lock::release() {
    if (!writer) {
        return async::make_fulfilled_promise();
    }
    if (refreshing_) {
        refreshing_->store(false);
    }
    auto removal = remove_file(*writer, path);
    writer.reset();
    return removal;
}

void lock::start_refresh_(std::chrono::milliseconds interval) {
    refreshing_ = std::make_shared<std::atomic<bool>>(true);
    refresh_loop(writer, path, refreshing_, interval);
}

async::promise<lock> lock::acquire(std::shared_ptr<storage::writer> writer, std::uint32_t client_id,
                                   std::string folder, const std::string& name,
                                   std::chrono::milliseconds refresh_interval) {
    std::string suffix = "_" + name + ".lock";
    std::string path = fmt::format("{}{}{}", folder, client_id, suffix);
    auto write = write_file(*writer, path, base::read_buffer());
    return std::move(write).then([writer, folder, suffix, path, refresh_interval]() {
        return list_with_retries(writer->reader(), folder, 100)
            .then_outcome([writer, folder, suffix, path,
                           refresh_interval](async::outcome<std::vector<storage::resource_meta>> listed)
                              -> async::promise<lock> {
                if (!listed.has_value()) {
                    // Never leave a file behind that would lock everybody out.
                    auto error = listed.exception();
                    return remove_file(*writer, path).then_outcome([error](async::outcome<void>) -> lock {
                        std::rethrow_exception(error);
                    });
                }
                const std::int64_t now = now_micros();
                const std::int64_t stale_after =
                    std::chrono::duration_cast<std::chrono::microseconds>(refresh_interval * stale_intervals).count();
                std::vector<async::promise<void>> breaks;
                int live = 0;
                bool own = false;
                for (const auto& entry : std::move(listed).value()) {
                    if (!std::string_view(entry.path).ends_with(suffix)) {
                        continue;
                    }
                    if (entry.path != path && now - micros_of(entry.last_modified) > stale_after) {
                        base::log_message(base::log_level::warning, "velari",
                                          "Removing stale lock file {}: not refreshed for more than {} ms", entry.path,
                                          (refresh_interval * stale_intervals).count());
                        breaks.push_back(remove_file(*writer, entry.path));
                        continue;
                    }
                    own = own || entry.path == path;
                    ++live;
                }
                for (auto& removal : breaks) {
                    async::detach(std::move(removal));
                }
                lock result;
                result.folder = folder;
                result.suffix = suffix;
                result.path = path;
                if (live == 1 && own) {
                    result.writer = writer;
                    result.start_refresh_(refresh_interval);
                    return async::make_fulfilled_promise(std::move(result));
                }
                return remove_file(*writer, path).then([result = std::move(result)]() mutable {
                    return std::move(result);
                });
            });
    });
}

}  // namespace tavrel
