// A background queue and the main queue for the index tests that run searches and clustering on
// them, started per test suite, and a bounded wait on a promise.
#pragma once

#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace velari_test {

class background_fixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        background_ = new async::queue("B", 2);
        async::initialize_main_queue(background_);
    }
    static void TearDownTestSuite() {
        delete background_;
        background_ = nullptr;
        async::release_main_queue();
    }

    // The promise's value, waiting at most 30 seconds; rethrows its error.
    template <class T>
    static T wait(async::promise<T> promise) {
        auto future = async::to_std_future(std::move(promise));
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            throw std::runtime_error("a promise did not complete within 30 seconds");
        }
        return future.get();
    }

private:
    static inline async::queue* background_ = nullptr;
};

// The same, with the storage platform running, for tests that write and read index files.
class storage_fixture : public background_fixture {
protected:
    static void SetUpTestSuite() {
        background_fixture::SetUpTestSuite();
        storage::platform::initialize();
    }
    static void TearDownTestSuite() {
        storage::platform::teardown();
        background_fixture::TearDownTestSuite();
    }
};

}  // namespace velari_test
