// The blocking file-system work behind the local provider: each function runs on a queue worker
// and either returns its result or throws. Paths here are already joined to the provider's root.
#pragma once

#include "runtime/base/buffer.hpp"
#include "storage/types.hpp"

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

// Bytes [begin, end) of the file when both are positive, else the whole file as `policy` says.
// A missing file throws storage_key_not_found naming `key`.
base::read_buffer file_read(const std::string& path, const std::string& key, std::int64_t begin,
                            std::int64_t end, memory_policy policy);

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
