// Progress and timing lines of HNSW builds and batch changes, written to standard output, each
// line flushed; and the runner that spreads element indices over worker threads.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>

namespace vdb::impl {

// Every max(1, total / 20) indices, print under `lock` "<p>% Complete" (p = i / total in
// percent, rounded half away from zero), prefixed by `label` and a blank when it is not empty.
void print_progress(std::uint64_t i, std::uint64_t total, std::mutex& lock, const std::string& label = {});
// Print "Index Creation Complete in [h hours ][m minutes ]s seconds", or the negative-time line.
void print_elapsed(float seconds);
// Print one line and flush.
void print_line(const std::string& text);

// What run_parallel met: the number of failed indices, the first and the last failure.
struct parallel_outcome {
    std::uint64_t failed = 0;
    std::exception_ptr first;
    std::exception_ptr last;
};

// Call body(i) for every i in [0, n) on `threads` threads (0: one per hardware thread, at least
// one; one: in order on the calling thread) taking indices from one counter. With stop_on_error
// the first failure stops the others after their current index; otherwise every index is tried.
// Threads are joined before it returns; a thread that cannot start stops and joins the others,
// then its std::system_error leaves.
parallel_outcome run_parallel(std::uint64_t n, std::uint64_t threads, bool stop_on_error,
                              const std::function<void(std::uint64_t)>& body);

// The hardware thread count, at least 1.
std::uint64_t hardware_threads() noexcept;

}  // namespace vdb::impl
