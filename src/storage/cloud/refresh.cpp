#include "storage/cloud/refresh.hpp"

#include "runtime/base/time.hpp"

namespace storage::cloud {

bool due_for_refresh(const std::optional<expiry_time>& expiration) {
    if (!expiration) {
        return false;
    }
    // Compared, not subtracted: a far-future expiry is the clock's largest time.
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return *expiration <= now + std::chrono::microseconds(300'999'999);
}

expiry_time expiry_at_seconds(std::int64_t seconds) noexcept {
    return expiry_time(std::chrono::microseconds(base::saturating_multiply(seconds, 1'000'000)));
}

async::promise<void> refresh_gate::enter(const std::function<async::promise<void>()>& exchange) {
    {
        const std::lock_guard guard(core_->lock);
        if (core_->running) {
            auto [waiting, producer] = async::make_pending_promise<void>();
            core_->waiters.push_back(std::move(producer));
            return std::move(waiting);
        }
        core_->running = true;
    }
    async::promise<void> started;
    try {
        started = exchange();
    } catch (...) {
        core_->finish(std::current_exception());
        return async::make_error_promise<void>(std::current_exception());
    }
    return std::move(started).then_outcome([state = core_](async::outcome<void> result) {
        state->finish(result.has_value() ? nullptr : result.exception());
        std::move(result).value();
    });
}

void refresh_gate::core::finish(const std::exception_ptr& error) {
    std::vector<async::producer<void>> waiting;
    {
        const std::lock_guard guard(lock);
        waiting.swap(waiters);
        running = false;
    }
    for (const auto& waiter : waiting) {
        if (error) {
            waiter.set_exception(error);
        } else {
            waiter.set_value();
        }
    }
}

}  // namespace storage::cloud
