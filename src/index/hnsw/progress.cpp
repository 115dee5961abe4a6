#include "index/hnsw/progress.hpp"

#include <atomic>
#include <cmath>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

namespace vdb::impl {

void print_line(const std::string& text) { std::cout << text << std::endl; }

void print_progress(std::uint64_t i, std::uint64_t total, std::mutex& lock, const std::string& label) {
    const std::uint64_t step = std::max<std::uint64_t>(1, total / 20);
    if (i % step != 0) {
        return;
    }
    const auto percent = std::lround(static_cast<float>(i) / static_cast<float>(total) * 100.0F);
    std::lock_guard guard(lock);
    if (!label.empty()) {
        std::cout << label << ' ';
    }
    std::cout << percent << "% Complete" << std::endl;
}

void print_elapsed(float x) {
    if (x < 0) {
        print_line("Index Creation Time is Negative (invalid)");
        return;
    }
    const auto h = static_cast<std::int64_t>(std::trunc(x / 3600.0F));
    const float x1 = x - 3600.0F * static_cast<float>(h);
    const auto m = static_cast<std::int64_t>(std::trunc(x1 / 60.0F));
    const auto s = static_cast<std::int64_t>(std::trunc(x1 - 60.0F * static_cast<float>(m)));
    std::cout << "Index Creation Complete in ";
    if (h > 0) {
        std::cout << h << " hours " << m << " minutes ";
    } else if (m > 0) {
        std::cout << m << " minutes ";
    }
    std::cout << s << " seconds" << std::endl;
}

std::uint64_t hardware_threads() noexcept { return std::max(1U, std::thread::hardware_concurrency()); }

parallel_outcome run_parallel(std::uint64_t n, std::uint64_t threads, bool stop_on_error,
                              const std::function<void(std::uint64_t)>& body) {
    parallel_outcome outcome;
    std::mutex lock;
    auto fail = [&](std::exception_ptr error) {
        std::lock_guard guard(lock);
        if (outcome.failed++ == 0) {
            outcome.first = error;
        }
        outcome.last = error;
    };
    if (threads == 0) {
        threads = hardware_threads();
    }
    threads = std::min(threads, std::max<std::uint64_t>(n, 1));
    if (threads == 1) {
        for (std::uint64_t i = 0; i < n; ++i) {
            try {
                body(i);
            } catch (...) {
                fail(std::current_exception());
                if (stop_on_error) {
                    break;
                }
            }
        }
        return outcome;
    }
    std::atomic<std::uint64_t> next{0};
    auto work = [&] {
        for (;;) {
            const std::uint64_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= n) {
                return;
            }
            try {
                body(i);
            } catch (...) {
                fail(std::current_exception());
                if (stop_on_error) {
                    next.store(n, std::memory_order_relaxed);
                    return;
                }
            }
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads);
    try {
        for (std::uint64_t t = 0; t < threads; ++t) {
            workers.emplace_back(work);
        }
    } catch (...) {
        next.store(n, std::memory_order_relaxed);
        for (auto& worker : workers) {
            worker.join();
        }
        throw;
    }
    for (auto& worker : workers) {
        worker.join();
    }
    return outcome;
}

}  // namespace vdb::impl
