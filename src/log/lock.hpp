// A named lock on one branch, made of files: the client writes "<client id>_<name>.lock" into
// the branch's log folder and holds the lock when a listing shows exactly one live lock file of
// that name. While held, the holder rewrites its file at a fixed interval; a lock file not
// rewritten for several intervals belongs to a holder that is gone, and the next acquisition
// removes it (and logs the break) instead of being locked out for ever.
#pragma once

#include "runtime/async/promise.hpp"
#include "storage/provider.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrel {

class lock {
public:
    // How often a holder rewrites its lock file; a file older than stale_intervals of these is
    // broken by the next acquisition.
    static constexpr std::chrono::milliseconds default_refresh_interval{10'000};
    static constexpr int stale_intervals = 4;

    lock() = default;
    lock(lock&& other) noexcept;
    lock& operator=(lock&& other) noexcept;
    lock(const lock&) = delete;
    lock& operator=(const lock&) = delete;
    // A held lock is released in the background; a failure is only logged.
    ~lock();

    // Write this client's lock file, list the folder and decide: held, or not held (this
    // client's file removed again). Fails only when a storage step fails.
    static async::promise<lock> acquire(std::shared_ptr<storage::writer> writer, std::uint32_t client_id,
                                        std::string folder, const std::string& name,
                                        std::chrono::milliseconds refresh_interval = default_refresh_interval);

    bool held() const noexcept { return writer != nullptr; }
    // Remove the lock file; completes at once when not held.
    async::promise<void> release();

    std::shared_ptr<storage::writer> writer;
    std::string folder;
    std::string suffix;
    std::string path;

private:
    void start_refresh_(std::chrono::milliseconds interval);
    std::shared_ptr<std::atomic<bool>> refreshing_;
};

}  // namespace tavrel
