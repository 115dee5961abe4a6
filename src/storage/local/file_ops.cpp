#include "storage/local/file_ops.hpp"

#include "runtime/base/system.hpp"
#include "storage/errors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace storage::impl {

namespace fs = std::filesystem;

namespace {

class file_descriptor {
public:
    explicit file_descriptor(int fd) noexcept : fd_(fd) {}
    ~file_descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    int get() const noexcept { return fd_; }
    // Close now and report whether the close succeeded.
    bool close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Read `size` bytes at `offset`; fewer when the file ends first.
std::size_t read_at(int fd, std::uint8_t* into, std::size_t size, std::int64_t offset, const std::string& key) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, into + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw reader_error(key, errno, error_text(errno));
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void write_all(int fd, const std::uint8_t* data, std::size_t size, const std::string& key) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw writer_error(key, errno, error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

void sync_folder(const std::string& folder) {
    // Makes the rename durable; a file system that cannot sync folders is not an error.
    const file_descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get());
    }
}

// Name of the temporary file a write fills before it renames it over the target.
std::string temporary_name(const std::string& name) {
    return "." + name + ".velari-tmp-" + base::generate_uuid();
}

// True for a temporary file of a write in progress (or of one a crash interrupted).
bool is_temporary(const fs::path& path) {
    const std::string name = path.filename().string();
    const auto marker = name.rfind(".velari-tmp-");
    return name.starts_with(".") && marker != std::string::npos && name.size() - marker == 12 + 36;
}

resource_meta meta_of(const fs::path& path, std::string reported) {
    const auto size = fs::file_size(path);
    const auto time = to_system_time(fs::last_write_time(path));
    return {std::move(reported), static_cast<std::int64_t>(size), time, etag_of(time)};
}

}  // namespace

std::chrono::system_clock::time_point to_system_time(fs::file_time_type time) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(time));
}

std::string etag_of(std::chrono::system_clock::time_point time) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return std::to_string(micros / 1000);
}

std::int64_t file_length(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

std::optional<resource_meta> file_metadata(const std::string& path, const std::string& key) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return meta_of(path, key);
}

descriptor_cache::lease::lease(lease&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)), slot_(other.slot_), fd_(std::exchange(other.fd_, -1)) {}

descriptor_cache::lease::~lease() {
    if (cache_ != nullptr) {
        cache_->release_(slot_);
    } else if (fd_ >= 0) {
        ::close(fd_);
    }
}

descriptor_cache::~descriptor_cache() {
    for (const entry& e : entries_) {
        if (e.fd >= 0) {
            ::close(e.fd);
        }
    }
}

void descriptor_cache::lock_() noexcept {
    int spins = 0;
    while (busy_.test_and_set(std::memory_order_acquire)) {
        if (++spins < 64) {
            __builtin_ia32_pause();
        } else {
            std::this_thread::yield();
        }
    }
}

void descriptor_cache::release_(int slot) noexcept {
    lock_();
    --entries_[static_cast<std::size_t>(slot)].users;
    unlock_();
}

int descriptor_cache::find_locked_(dev_t device, ino_t inode) noexcept {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        entry& e = entries_[i];
        if (e.fd >= 0 && e.device == device && e.inode == inode) {
            ++e.users;
            e.last_use = ++clock_;
            return static_cast<int>(i);
        }
    }
    return -1;
}

descriptor_cache::lease descriptor_cache::open(const std::string& path, const std::string& key, struct stat& info) {
    lock_();
    if (const int slot = find_locked_(info.st_dev, info.st_ino); slot >= 0) {
        const int fd = entries_[static_cast<std::size_t>(slot)].fd;
        unlock_();
        return lease(this, slot, fd);
    }
    unlock_();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            throw storage_key_not_found("Key not found: {} ", key);
        }
        throw reader_error(key, errno, error_text(errno));
    }
    // The path may name another file than the one examined: describe the one opened.
    if (::fstat(fd, &info) != 0) {
        const int failure = errno;
        ::close(fd);
        throw reader_error(key, failure, error_text(failure));
    }
    if (!registered_.exchange(true, std::memory_order_acq_rel)) {
        base::register_atfork_handler(weak_from_this());
    }
    int evicted = -1;
    int slot = -1;
    int used = fd;
    lock_();
    slot = find_locked_(info.st_dev, info.st_ino);
    if (slot >= 0) {
        // Another read cached the same file meanwhile.
        used = entries_[static_cast<std::size_t>(slot)].fd;
        evicted = fd;
    } else {
        entry* victim = nullptr;
        for (entry& e : entries_) {
            if (e.users == 0 && (victim == nullptr || e.fd < 0 || (victim->fd >= 0 && e.last_use < victim->last_use))) {
                victim = &e;
            }
        }
        if (victim != nullptr) {
            evicted = victim->fd;
            *victim = entry{info.st_dev, info.st_ino, fd, 1, ++clock_};
            slot = static_cast<int>(victim - entries_.data());
        }
    }
    unlock_();
    if (evicted >= 0) {
        ::close(evicted);
    }
    // Every entry busy: the descriptor serves this read alone.
    return slot >= 0 ? lease(this, slot, used) : lease(nullptr, -1, used);
}

std::any descriptor_cache::prepare() {
    std::array<int, capacity> idle{};
    std::size_t count = 0;
    lock_();
    for (entry& e : entries_) {
        if (e.fd >= 0 && e.users == 0) {
            idle[count++] = e.fd;
            e = entry{};
        }
    }
    unlock_();
    for (std::size_t i = 0; i < count; ++i) {
        ::close(idle[i]);
    }
    return {};
}

void descriptor_cache::child(std::any) {
    // Only the forking thread lives on: a read that held the lock or an entry in the parent is
    // gone, so the cache starts empty and unlocked.
    for (entry& e : entries_) {
        if (e.fd >= 0) {
            ::close(e.fd);
        }
        e = entry{};
    }
    unlock_();
}

base::read_buffer file_read(const std::string& path, const std::string& key, std::int64_t begin, std::int64_t end,
                            memory_policy policy, descriptor_cache* cache) {
    const bool ranged = begin > 0 && end > 0;
    if (!ranged && policy == memory_policy::mapped) {
        if (file_length(path) < 0) {
            throw storage_key_not_found("Key not found: {} ", key);
        }
        return base::read_buffer(base::map_file(path));
    }
    struct stat opened {};
    std::optional<descriptor_cache::lease> fd;
    if (cache != nullptr) {
        if (::stat(path.c_str(), &opened) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                throw storage_key_not_found("Key not found: {} ", key);
            }
            throw reader_error(key, errno, error_text(errno));
        }
        if (!S_ISDIR(opened.st_mode)) {
            fd.emplace(cache->open(path, key, opened));
        }
    }
    if (!fd) {
        fd.emplace(nullptr, -1, ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd->fd() < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                throw storage_key_not_found("Key not found: {} ", key);
            }
            throw reader_error(key, errno, error_text(errno));
        }
        if (::fstat(fd->fd(), &opened) != 0) {
            throw reader_error(key, errno, error_text(errno));
        }
    }
    if (!ranged && policy != memory_policy::in_memory) {
        throw unknown_memory_policy();
    }
    if (ranged && end < begin) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
    if (S_ISDIR(opened.st_mode)) {
        throw reader_error(key, EISDIR, error_text(EISDIR));
    }
    const std::int64_t offset = ranged ? begin : 0;
    // A range past the end of the file delivers the bytes the file has.
    const std::int64_t wanted = ranged ? end - begin : static_cast<std::int64_t>(opened.st_size);
    const std::int64_t available = std::max<std::int64_t>(0, static_cast<std::int64_t>(opened.st_size) - offset);
    const auto size = static_cast<std::size_t>(std::min(wanted, available));
    // Filled by the read, so never zeroed first.
    std::shared_ptr<std::uint8_t[]> bytes = std::make_shared_for_overwrite<std::uint8_t[]>(size);
    const std::size_t got = read_at(fd->fd(), bytes.get(), size, offset, key);
    const std::uint8_t* data = bytes.get();
    return base::read_buffer(data, got, std::shared_ptr<const void>(std::move(bytes), data));
}

std::vector<resource_meta> file_list(const std::string& root, const std::string& folder) {
    const fs::path start = folder.empty() ? fs::path(".") : fs::path(folder);
    std::error_code error;
    const auto status = fs::status(start, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
        throw fs::filesystem_error("Cannot list the folder", start, error);
    }
    if (!fs::is_directory(status)) {
        return {};
    }
    // Entries are reported by their own path under the root, never by a link's target, so no key
    // of a listing points outside the root.
    const std::string base = folder.empty() ? std::string("./") : root;
    std::vector<resource_meta> entries;
    for (const auto& entry : fs::recursive_directory_iterator(start)) {
        if (fs::is_directory(entry.path()) || is_temporary(entry.path())) {
            continue;
        }
        std::string path = entry.path().string();
        if (path.starts_with(base)) {
            path.erase(0, base.size());
        }
        entries.push_back(meta_of(entry.path(), std::move(path)));
    }
    std::sort(entries.begin(), entries.end(),
              [](const resource_meta& a, const resource_meta& b) { return a.path < b.path; });
    return entries;
}

bool file_write(const std::string& path, const std::string& key, const base::read_buffer& data, bool exclusive) {
    const auto slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (!parent.empty()) {
        fs::create_directories(parent);
    }
    if (exclusive && file_length(path) >= 0) {
        return false;
    }
    // Write beside the target, make it durable, then swap it in: readers and a crash see either
    // the old object or the whole new one.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string temporary = parent + temporary_name(name);
    file_descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        throw writer_error(key, errno, error_text(errno));
    }
    try {
        write_all(fd.get(), data.data(), data.size(), key);
        if (::fsync(fd.get()) != 0 || !fd.close()) {
            throw writer_error(key, errno, error_text(errno));
        }
        if (exclusive) {
            // link() refuses an existing target, so two creators cannot both win.
            if (::link(temporary.c_str(), path.c_str()) != 0) {
                const int failure = errno;
                ::unlink(temporary.c_str());
                if (failure == EEXIST) {
                    return false;
                }
                throw writer_error(key, failure, error_text(failure));
            }
            ::unlink(temporary.c_str());
        } else if (::rename(temporary.c_str(), path.c_str()) != 0) {
            throw writer_error(key, errno, error_text(errno));
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    sync_folder(parent);
    return true;
}

bool file_remove(const std::string& path) {
    std::error_code error;
    const bool removed = fs::remove(path, error);
    return removed && !error;
}

bool file_remove_all(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
    return !error;
}

}  // namespace storage::impl
