// The engine's queues for the storage tests: a background queue, the main queue and the storage
// platform, started once per test binary; and bounded waits on promises.
#pragma once

#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace velari_test {

class storage_runtime : public ::testing::Environment {
public:
    void SetUp() override {
        background_ = std::make_unique<async::queue>("B", 4);
        async::initialize_main_queue(background_.get());
        storage::platform::initialize();
    }
    // Stop the queues that post continuations before the main queue that runs them.
    void TearDown() override {
        storage::platform::teardown();
        background_.reset();
        async::release_main_queue();
    }

private:
    std::unique_ptr<async::queue> background_;
};

inline void use_storage_runtime() {
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new storage_runtime());
        return true;
    }();
    (void)registered;
}

// The promise's value, waiting at most 30 seconds; rethrows its error.
template <class T>
T wait(async::promise<T> promise) {
    auto future = async::to_std_future(std::move(promise));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("a storage promise did not complete within 30 seconds");
    }
    return future.get();
}

// The error a promise fails with, as its message; throws when it succeeds instead.
template <class Error, class T>
std::string wait_error(async::promise<T> promise) {
    try {
        wait(std::move(promise));
    } catch (const Error& e) {
        return e.what();
    }
    throw std::runtime_error("the promise did not fail with the expected error class");
}

}  // namespace velari_test
