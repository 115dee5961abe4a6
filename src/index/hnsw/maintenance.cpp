// The build of a new graph and the batch changes of the mutable graph, on the graph's own
// threads: never on queue workers, so that a caller holding its index's lock exclusively
// waits for nothing that waits for it.
#include "index/hnsw/mutable_hnsw.hpp"
#include "index/hnsw/progress.hpp"
#include "index/hnsw/stored_graph.hpp"
#include "index/vdb/exception.hpp"
#include "runtime/base/exception.hpp"

#include <algorithm>
#include <chrono>

namespace vdb::impl {
namespace {

float seconds_since(std::chrono::steady_clock::time_point start) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<float>(static_cast<double>(ns.count()) / 1e9);
}

void print_closing(std::chrono::steady_clock::time_point start) {
    print_line("100% Complete");
    print_elapsed(seconds_since(start));
    print_line("DONE");
}

// Labels are 32-bit element ids: a wider value would alias another row.
void check_labels(const std::vector<std::int64_t>& labels) {
    for (const std::int64_t label : labels) {
        if (label < 0 || label > static_cast<std::int64_t>(largest_capacity)) {
            throw hnsw_error("Label {} is outside the graph's 32-bit labels", label);
        }
    }
}

}  // namespace

void mutable_hnsw<float>::build(std::uint64_t n) {
    const auto start = std::chrono::steady_clock::now();
    print_line("Creating Index with distance metrics :: " + metric_name_);
    std::mutex print_lock;
    const parallel_outcome outcome = run_parallel(n, build_threads_, true, [&](std::uint64_t i) {
        print_progress(i, n, print_lock, progress_label_);
        const auto label = static_cast<long long>(i);
        std::lock_guard guard(label_lock(label));
        add_point(table_->row(static_cast<std::uint32_t>(i)), label);
    });
    if (outcome.failed > 0) {
        std::rethrow_exception(outcome.last);
    }
    print_closing(start);
}

void mutable_hnsw<float>::add_points(const std::vector<std::int64_t>& labels) {
    check_labels(labels);
    // The stored form keeps elements 0..N-1 only: new labels must be exactly the next ids.
    const std::uint64_t count = size();
    std::vector<std::int64_t> fresh;
    for (const std::int64_t label : labels) {
        if (static_cast<std::uint64_t>(label) >= count) {
            fresh.push_back(label);
        }
    }
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    for (std::size_t j = 0; j < fresh.size(); ++j) {
        if (static_cast<std::uint64_t>(fresh[j]) != count + j) {
            throw hnsw_error("New labels must be the next ids {} to {}; label {} is not", count, count + fresh.size() - 1,
                             fresh[j]);
        }
    }
    const auto start = std::chrono::steady_clock::now();
    print_line("Incremental Index Maintenance with distance metrics :: " + metric_name_);
    print_line("Adding " + std::to_string(labels.size()) + " samples.");
    if (count + fresh.size() > max_elements_) {
        resize(count + fresh.size());
    }
    std::mutex print_lock;
    const std::uint64_t n = labels.size();
    const parallel_outcome outcome = run_parallel(n, build_threads_, false, [&](std::uint64_t i) {
        const auto label = static_cast<long long>(labels[i]);
        {
            std::lock_guard guard(label_lock(label));
            add_point(table_->row(static_cast<std::uint32_t>(label)), label);
        }
        print_progress(i, n, print_lock);
    });
    print_closing(start);
    if (outcome.failed > 0) {
        throw hnsw_error("{} of {} labels could not be added: {}", outcome.failed, n, base::error_message(outcome.first));
    }
}

void mutable_hnsw<float>::remove_points(const std::vector<std::int64_t>& labels) {
    check_labels(labels);
    const auto start = std::chrono::steady_clock::now();
    print_line("Incremental Index Maintenance with distance metrics :: " + metric_name_);
    std::mutex print_lock;
    const std::uint64_t n = labels.size();
    const parallel_outcome outcome = run_parallel(n, build_threads_, false, [&](std::uint64_t i) {
        mark_deleted_(static_cast<long long>(labels[i]));
        print_progress(i, n, print_lock);
    });
    print_closing(start);
    if (outcome.failed > 0) {
        throw hnsw_error("{} of {} labels could not be removed: {}", outcome.failed, n, base::error_message(outcome.first));
    }
}

}  // namespace vdb::impl
