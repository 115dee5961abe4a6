// The blocking file-system work behind the local provider: each function runs on a queue worker
// and either returns its result or throws. Paths here are already joined to the provider's root.
#pragma once

#include "runtime/base/buffer.hpp"
#include "runtime/base/fork.hpp"
#include "storage/types.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace storage::impl {

// The microsecond system-clock time of a file time.
std::chrono::system_clock::time_point to_system_time(std::filesystem::file_time_type time);

// The version tag of a modification time: its whole milliseconds since the epoch, in decimal.
std::string etag_of(std::chrono::system_clock::time_point time);

// Size of the file at `path` (following links), or -1 when it cannot be examined.
std::int64_t file_length(const std::string& path);

// Size, time and tag of the file at `path`, reported under `key`; empty when it cannot be examined.
std::optional<resource_meta> file_metadata(const std::string& path, const std::string& key);

// Open descriptors of the files one reader read last, so that small reads do not pay an open
// and a close each. Entries are keyed by device and inode and found through a stat of the path,
// so a file replaced by a rename or removed is never read through an old descriptor. Bounded;
// the descriptors close with the cache, idle ones before a fork, and the child forgets them all.
// Thread-safe.
class descriptor_cache final : public base::atfork_handler {
public:
    static constexpr std::size_t capacity = 16;

    // A descriptor held for one read: a cache entry kept from eviction, or one of its own.
    class lease {
    public:
        lease(descriptor_cache* cache, int slot, int fd) noexcept : cache_(cache), slot_(slot), fd_(fd) {}
        lease(lease&& other) noexcept;
        lease& operator=(lease&&) = delete;
        ~lease();
        int fd() const noexcept { return fd_; }

    private:
        descriptor_cache* cache_;
        int slot_;
        int fd_;
    };

    descriptor_cache() = default;
    descriptor_cache(const descriptor_cache&) = delete;
    descriptor_cache& operator=(const descriptor_cache&) = delete;
    ~descriptor_cache() override;

    // A descriptor of the file `info` describes (a stat of `path`); `info` is refreshed when
    // the path names another file by the time it is opened. Errors as file_read reports them.
    lease open(const std::string& path, const std::string& key, struct stat& info);

    std::any prepare() override;
    void parent(std::any) override {}
    void child(std::any) override;

private:
    struct entry {
        dev_t device = 0;
        ino_t inode = 0;
        int fd = -1;
        std::uint32_t users = 0;
        std::uint64_t last_use = 0;
    };

    void lock_() noexcept;
    void unlock_() noexcept { busy_.clear(std::memory_order_release); }
    void release_(int slot) noexcept;
    // Lock held: the slot serving (device, inode), taken for one more user, or -1.
    int find_locked_(dev_t device, ino_t inode) noexcept;

    // A spin lock of plain words, held for a few moves and never across a system call, so that
    // the child of a fork can take it over whatever state the parent's threads left it in.
    std::atomic_flag busy_;
    std::array<entry, capacity> entries_{};
    std::uint64_t clock_ = 0;
    std::atomic<bool> registered_{false};
};

// Bytes [begin, end) of the file when both are positive, else the whole file as `policy` says.
// A missing file throws storage_key_not_found naming `key`. Descriptors come from `cache` when
// one is given.
base::read_buffer file_read(const std::string& path, const std::string& key, std::int64_t begin,
                            std::int64_t end, memory_policy policy, descriptor_cache* cache = nullptr);

// Every file under `folder` (following no folder links), with paths relative to `root`, sorted.
std::vector<resource_meta> file_list(const std::string& root, const std::string& folder);

// Replace the file at `path` with `data` atomically: a crash leaves the old file or the new one.
// With `exclusive`, an existing file is left alone and false returned.
bool file_write(const std::string& path, const std::string& key, const base::read_buffer& data, bool exclusive);

// Remove one file, link or empty folder; false when nothing was removed or removal failed.
bool file_remove(const std::string& path);

// Remove a file or a folder tree; false when removal failed.
bool file_remove_all(const std::string& path);

}  // namespace storage::impl
