// What the tests of the older-format reader share: the engine's queues, fixture datasets on a
// local folder or in memory, a reader that records every read with its priority, a sink that
// keeps warnings, and bounded waits on the reader's callbacks.
#pragma once

#include "legacy/format/checkpoint.hpp"
#include "legacy/format/dataset.hpp"
#include "legacy/format/errors.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/base/log.hpp"
#include "storage/errors.hpp"
#include "storage/factory.hpp"
#include "storage/storage_runtime.hpp"
#include "support/legacy_fixture.hpp"
#include "support/recording_sink.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace legacy_test {

namespace fixture = velari_test::legacy;

// A reader that passes everything to another and records each read's key and priority.
class recording_reader final : public storage::reader {
public:
    explicit recording_reader(std::shared_ptr<storage::reader> inner) : inner_(std::move(inner)) {}

    storage::options_map options() const override { return inner_->options(); }
    std::string url() const override { return inner_->url(); }
    async::promise<void> refresh_credentials() override { return inner_->refresh_credentials(); }
    async::promise<std::int64_t> length(const std::string& key) override {
        record_(key, -1);
        if (fail_lengths) {
            return async::make_error_promise<std::int64_t>(
                std::make_exception_ptr(storage::storage_other_error("length queries fail here")));
        }
        return inner_->length(key);
    }
    async::promise<std::vector<storage::resource_meta>> list(const std::string& prefix) override {
        return inner_->list(prefix);
    }
    async::promise<std::optional<storage::resource_meta>> metadata(const std::string& key) override {
        return inner_->metadata(key);
    }
    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           storage::fetch_options options) override {
        record_(key, options.priority);
        return inner_->read(key, range, options);
    }
    std::shared_ptr<storage::reader> sub_reader(const std::string& path) override { return inner_->sub_reader(path); }
    std::shared_ptr<storage::writer> writer() override { return inner_->writer(); }

    // The (key, priority) of every read and length query so far (priority -1 for a length query).
    std::vector<std::pair<std::string, int>> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count(const std::string& key) const {
        std::size_t n = 0;
        for (const auto& [k, p] : requests()) {
            n += k == key ? 1 : 0;
        }
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

    // Fail every length query (and so every existence probe).
    std::atomic<bool> fail_lengths{false};

private:
    void record_(const std::string& key, int priority) {
        std::lock_guard lock(mutex_);
        requests_.emplace_back(key, priority);
    }

    std::shared_ptr<storage::reader> inner_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, int>> requests_;
};

// The warning records of the log, kept for the tests to inspect.
using warning_sink = test_support::recording_sink<2, 2>;

// Run `f` on the main queue and wait for it.
template <class F>
auto on_main(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto future = task.get_future();
    async::run_on_main_queue([&task] { task(); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("a main-queue task did not run within 30 seconds");
    }
    return future.get();
}

// The outcome of a checkout.
struct checkout_result {
    std::shared_ptr<mirel::dataset_checkpoint> checkpoint;
    std::exception_ptr error;
};

inline checkout_result checkout(const std::shared_ptr<mirel::dataset>& ds, const std::string& name) {
    auto done = std::make_shared<std::promise<checkout_result>>();
    auto future = done->get_future();
    ds->checkout(name, [done](std::shared_ptr<mirel::dataset_checkpoint> c, std::exception_ptr e) {
        done->set_value({std::move(c), std::move(e)});
    });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("a checkout did not complete within 30 seconds");
    }
    return future.get();
}

// The checkpoint of a checkout that must succeed.
inline std::shared_ptr<mirel::dataset_checkpoint> checked_out(const std::shared_ptr<mirel::dataset>& ds,
                                                              const std::string& name) {
    auto result = checkout(ds, name);
    if (result.error) {
        std::rethrow_exception(result.error);
    }
    return result.checkpoint;
}

// The message (and, for base exceptions, the detail map) of an error.
struct error_text {
    std::string message;
    std::map<std::string, std::string> details;
};
template <class Error>
error_text describe(std::exception_ptr error) {
    if (!error) {
        throw std::runtime_error("expected an error, got success");
    }
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        if constexpr (std::is_base_of_v<base::exception, Error>) {
            return {e.what(), e.details()};
        } else {
            return {e.what(), {}};
        }
    }
}

// The outcome of a load of one tensor.
inline std::exception_ptr load_tensor(const std::shared_ptr<mirel::dataset_checkpoint>& c, const std::string& key) {
    auto done = std::make_shared<std::promise<std::exception_ptr>>();
    auto future = done->get_future();
    c->load_tensor(key, [done](std::exception_ptr e) { done->set_value(e); }, storage::fetch_options{});
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("a tensor load did not complete within 30 seconds");
    }
    return future.get();
}

// A dataset location: a local folder or a mem:// store, its writer and a recording reader.
struct location {
    std::string url;
    std::shared_ptr<storage::writer> writer;
    std::shared_ptr<recording_reader> reader;
    fixture::writer files() const { return fixture::writer(writer); }
    std::shared_ptr<mirel::dataset> open(std::string path = {}) const {
        auto ds = mirel::dataset::create(reader, std::move(path));
        velari_test::wait(ds->load());
        return ds;
    }
};

inline location make_location(const std::string& kind) {
    static std::atomic<int> counter{0};
    static velari_test::scratch_folder folder("legacy");
    const std::string url = kind == "mem" ? "mem://legacy-" + std::to_string(counter++)
                                          : folder.path() + "/ds" + std::to_string(counter++);
    location made;
    made.url = url;
    made.writer = storage::make_writer(storage::dataset_url(url), {});
    made.reader = std::make_shared<recording_reader>(storage::make_reader(storage::dataset_url(url), {}));
    return made;
}

inline const std::vector<std::string> location_kinds = {"local", "mem"};

}  // namespace legacy_test
