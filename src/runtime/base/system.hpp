// Small services of the operating system: the per-thread random engine, random identifiers, the
// free system memory, the CA-certificate bundle search and read-only file mapping.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "runtime/base/buffer.hpp"

namespace base {

// The calling thread's engine, created and seeded from the system's entropy on first use. Only
// the calling thread may use it.
std::mt19937& random_engine();

// Reseed the calling thread's engine with fresh entropy combined with the process id. The fork
// child hook calls it so that a forked worker never repeats its parent's random sequence.
void reseed_random_engine();

// A new random identifier: 32 lower-case hex digits grouped 8-4-4-4-12 (a version 4 UUID),
// drawn from the calling thread's engine.
std::string generate_uuid();

// Free system memory in bytes: the kernel's estimate of available memory, else the count of
// free pages, else the physical memory size. Never fails.
std::uint64_t system_memory_free();

// The paths searched for a CA-certificate bundle, in order.
std::span<const std::string_view> ca_bundle_paths();

// The first of `candidates` that exists (following links) and is not a directory; "" if none.
std::string find_first_file(std::span<const std::string_view> candidates);

// The first CA-certificate bundle of ca_bundle_paths() that exists; "" when none does.
std::string find_ca_bundle();

// Map the whole file read-only; the mapping lives while any copy of the buffer's owner does.
// Throws mmap_failed when the file cannot be opened, examined or mapped (an empty file included).
memory_buffer map_file(const std::string& path);

}  // namespace base
