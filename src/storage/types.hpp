// The values that travel through the storage interface: the options of one read, the
// description of one stored object, the options map of a provider and the credentials callback.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <string>

namespace storage {

// How a whole local file is delivered: copied into memory or mapped read-only.
enum class memory_policy : std::uint8_t { in_memory = 0, mapped = 1 };

// The options of one read, passed by value.
struct fetch_options {
    std::int32_t priority = INT_MAX;  // queue priority of the read (INT_MAX: first, in order)
    storage::memory_policy memory_policy = storage::memory_policy::in_memory;
};

// One stored object: its path (relative to the reader's root in listings, the caller's key in
// metadata), size in bytes, time of last change (microseconds) and a version tag.
struct resource_meta {
    std::string path;
    std::int64_t size = 0;
    std::chrono::system_clock::time_point last_modified;
    std::string etag;

    bool operator==(const resource_meta&) const = default;
};

// Credentials and settings a provider is made with and reports back. Values may be secrets:
// never log them or put them in a message.
using options_map = std::map<std::string, std::string>;

}  // namespace storage
