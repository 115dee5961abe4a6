#include "runtime/base/system.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <pthread.h>
#include <cerrno>
#include <fstream>
#include <optional>

namespace base {

namespace impl {

// Owner of one file mapping: unmaps it when the last buffer sharing it goes.
class holder {
public:
    holder(void* address, std::size_t length) : address_(address), length_(length) {}
    holder(const holder&) = delete;
    holder& operator=(const holder&) = delete;
    ~holder() { ::munmap(address_, length_); }

private:
    void* address_;
    std::size_t length_;
};

}  // namespace impl

namespace {

// One value from the system's entropy source. getrandom() needs no descriptor, so a thread's
// engine holds no open file and a forked child draws fresh values.
std::uint32_t entropy() {
    std::uint32_t value = 0;
    auto* out = reinterpret_cast<char*>(&value);
    std::size_t done = 0;
    while (done < sizeof value) {
        const ssize_t n = ::getrandom(out + done, sizeof value - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No entropy source: fall back to the standard device, which throws if it has none.
            return std::random_device()();
        }
    }
    return value;
}

constexpr std::array<std::string_view, 7> ca_paths = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/opt/homebrew/etc/ca-certificates/cert.pem",
};

std::optional<std::uint64_t> meminfo_available() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") {
            return kib * 1024;
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

// Bumped in every forked child, so that a child forked without the fork-safety registry's hooks
// (a plain fork() by a data-loader library, say) still never repeats its parent's draws.
std::atomic<std::uint64_t> fork_generation{0};

void count_fork_in_child() {
    fork_generation.fetch_add(1, std::memory_order_relaxed);
}

struct seeded_engine {
    std::mt19937 engine{entropy()};
    std::uint64_t generation = fork_generation.load(std::memory_order_relaxed);
};

seeded_engine& thread_engine() {
    static std::once_flag hooked;
    std::call_once(hooked, [] { ::pthread_atfork(nullptr, nullptr, count_fork_in_child); });
    thread_local seeded_engine state;
    return state;
}

}  // namespace

std::mt19937& random_engine() {
    auto& state = thread_engine();
    const auto generation = fork_generation.load(std::memory_order_relaxed);
    if (state.generation != generation) {
        state.generation = generation;
        state.engine.seed(entropy() ^ static_cast<std::uint32_t>(::getpid()));
    }
    return state.engine;
}

void reseed_random_engine() {
    auto& state = thread_engine();
    state.generation = fork_generation.load(std::memory_order_relaxed);
    state.engine.seed(entropy() ^ static_cast<std::uint32_t>(::getpid()));
}

std::string generate_uuid() {
    auto& engine = random_engine();
    std::array<std::uint32_t, 4> words{};
    for (auto& word : words) {
        word = engine();
    }
    words[1] = (words[1] & 0xFFFF0FFFu) | 0x00004000u;  // version 4
    words[2] = (words[2] & 0x3FFFFFFFu) | 0x80000000u;  // RFC 4122 variant
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:04x}{:08x}", words[0], words[1] >> 16, words[1] & 0xFFFFu,
                       words[2] >> 16, words[2] & 0xFFFFu, words[3]);
}

std::uint64_t system_memory_free() {
    if (const auto available = meminfo_available()) {
        return *available;
    }
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const long free_pages = ::sysconf(_SC_AVPHYS_PAGES);
    if (page_size > 0 && free_pages > 0) {
        return static_cast<std::uint64_t>(free_pages) * static_cast<std::uint64_t>(page_size);
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    return pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) : 0;
}

std::span<const std::string_view> ca_bundle_paths() {
    return ca_paths;
}

std::string find_first_file(std::span<const std::string_view> candidates) {
    for (const auto candidate : candidates) {
        const std::string path(candidate);
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            return path;
        }
    }
    return {};
}

std::string find_ca_bundle() {
    return find_first_file(ca_bundle_paths());
}

memory_buffer map_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw mmap_failed(path);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size <= 0) {
        ::close(fd);
        throw mmap_failed(path);
    }
    const auto length = static_cast<std::size_t>(status.st_size);
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (address == MAP_FAILED) {
        throw mmap_failed(path);
    }
    auto owner = std::make_shared<const impl::holder>(address, length);
    return {static_cast<const std::uint8_t*>(address), length, std::move(owner)};
}

}  // namespace base
