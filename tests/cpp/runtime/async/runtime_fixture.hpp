// Shared pieces of the async runtime tests: the process's main and background queues, a log
// recorder, a gate that holds a worker until the test opens it, and bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/async/async.hpp"
#include "runtime/base/log.hpp"

namespace async_test {

using namespace std::chrono_literals;

// Every wait of these tests is bounded by this.
inline constexpr auto bound = 20s;

struct record {
    std::uint8_t level;
    std::string logger;
    std::string message;
    bool operator==(const record&) const = default;
};

class recording_sink : public base::logger_adapter {
public:
    std::string name() const override { return "recorder"; }
    void log(std::uint8_t level, const std::string& logger, const std::string& message) override {
        std::lock_guard lock(mutex_);
        records_.push_back({level, logger, message});
    }
    std::vector<record> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(records_, {});
    }
    std::size_t count(const std::string& message) {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& r : records_) {
            n += r.message == message ? 1 : 0;
        }
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<record> records_;
};

// The process's runtime as the module sets it up: a background queue "B" and the main queue.
struct runtime {
    std::unique_ptr<async::queue> background;
    std::shared_ptr<recording_sink> sink = std::make_shared<recording_sink>();
};

inline runtime& the_runtime() {
    static runtime* r = [] {
        auto* made = new runtime();
        base::initialize_logging(made->sink);
        made->background = std::make_unique<async::queue>("B", 4);
        async::initialize_main_queue(made->background.get());
        return made;
    }();
    return *r;
}

inline recording_sink& log_records() {
    return *the_runtime().sink;
}

inline async::queue& background() {
    return *async::background_queue();
}

// Holds whoever waits on it until open() (bounded, so a broken test fails instead of hanging).
class gate {
public:
    gate() : future_(promise_.get_future().share()) {}
    void open() { std::call_once(once_, [this] { promise_.set_value(); }); }
    bool wait() const { return wait(future_); }
    // What a waiter on another thread keeps, so that the gate may be destroyed while that waiter
    // is still returning from its wait.
    std::shared_future<void> signal() const { return future_; }
    static bool wait(const std::shared_future<void>& signal) {
        return signal.wait_for(bound) == std::future_status::ready;
    }
    ~gate() { open(); }

private:
    std::promise<void> promise_;
    std::shared_future<void> future_;
    std::once_flag once_;
};

// Wait until `condition` holds, for at most the bound.
template <class F>
inline bool eventually(F condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);  // polling a state that has no signal of its own
    }
    return true;
}

// Occupy one worker of `q` until `release` opens; returns once the worker holds.
inline void hold(async::queue& q, gate& release) {
    auto started = std::make_shared<gate>();
    q.submit([started, signal = release.signal()] {
        started->open();
        gate::wait(signal);
    }, INT_MAX);
    ASSERT_TRUE(started->wait());
}

// The value of `p`, waited for with a bound; throws what `p` failed with.
template <class T>
T wait_get(async::promise<T> p) {
    auto future = async::to_std_future(std::move(p));
    if (future.wait_for(bound) != std::future_status::ready) {
        throw std::runtime_error("promise did not complete in time");
    }
    return future.get();
}

// The text of what `f` throws, or "no failure".
inline std::string failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no failure";
}

// Run `f` on the main queue and wait for it.
template <class F>
void on_main(F f) {
    std::promise<void> done;
    auto future = done.get_future();
    async::run_on_main_queue([&] {
        f();
        done.set_value();
    });
    ASSERT_EQ(future.wait_for(bound), std::future_status::ready);
}

// Wait until everything queued on the main queue so far has run.
inline void drain_main() {
    on_main([] {});
}

}  // namespace async_test
