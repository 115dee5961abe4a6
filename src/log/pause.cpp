#include "log/pause.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tavrel {

namespace {

using clock = std::chrono::steady_clock;

// The timer thread of one process. A forked child finds the parent's pid and starts its own
// (the parent's thread and lock do not exist in the child; the old state is left behind).
struct timer_state {
    pid_t pid = ::getpid();
    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<clock::time_point, async::producer<void>> due;

    timer_state() {
        std::thread([this] { run_(); }).detach();
    }

    void add(clock::time_point when, async::producer<void> producer) {
        {
            std::lock_guard lock(mutex);
            due.emplace(when, std::move(producer));
        }
        wake.notify_one();
    }

private:
    void run_() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (due.empty()) {
                wake.wait(lock);
                continue;
            }
            const auto first = due.begin()->first;
            if (clock::now() < first) {
                wake.wait_until(lock, first);
                continue;
            }
            auto producer = std::move(due.begin()->second);
            due.erase(due.begin());
            lock.unlock();
            producer.set_value();
            lock.lock();
        }
    }
};

timer_state& timer() {
    static std::mutex guard;
    static timer_state* state = nullptr;
    std::lock_guard lock(guard);
    if (state == nullptr || state->pid != ::getpid()) {
        state = new timer_state();  // NOLINT: lives for the process, never destroyed under its thread
    }
    return *state;
}

}  // namespace

async::promise<void> after(std::chrono::milliseconds delay) {
    auto [result, producer] = async::make_pending_promise<void>();
    timer().add(clock::now() + delay, std::move(producer));
    return std::move(result);
}

std::chrono::milliseconds back_off_delay(int attempt) {
    const int shift = std::clamp(attempt, 0, 8);
    return std::min(std::chrono::milliseconds(1 << shift), std::chrono::milliseconds(200));
}

async::promise<void> back_off(int attempt) {
    return after(back_off_delay(attempt));
}

}  // namespace tavrel
