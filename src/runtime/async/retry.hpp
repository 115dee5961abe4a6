// Retries: one promise over repeated attempts. Each attempt is a promise made by the attempt
// function; a failed attempt starts the next at once, until the attempt limit; the first success
// is the result, the last failure the error.
#pragma once

#include "runtime/async/promise.hpp"
#include "runtime/async/queue.hpp"

#include <exception>
#include <type_traits>

namespace async {

namespace impl {

template <class T>
struct retryable_promise_state_t {
    int attempt = 0;  // number of the attempt in flight, from 0
    int priority = 0;
    bool priority_changed = false;
    promise<T> current;
    bool cancelled = false;
};

// F: promise<T>(int attempt) or promise<T>(int attempt, const std::exception_ptr& last_error);
// P: bool(int failed_attempt, const std::exception_ptr& error), whether to try again.
template <class T, class F, class P>
class retryable_promise final : public basic_state<T, retryable_promise_state_t<T>> {
public:
    retryable_promise(F attempt, P should_retry, int attempts, int priority)
        : attempt_(std::move(attempt)), should_retry_(std::move(should_retry)), attempts_(attempts) {
        this->extra_.priority = priority;
    }

    void start() { launch_(0, nullptr); }

    bool cancel() override {
        promise<T> current;
        const bool engaged = this->cancel_plain_();
        this->lock_.lock();
        this->extra_.cancelled = true;
        current = std::move(this->extra_.current);
        this->lock_.unlock();
        if (current.valid()) {
            current.cancel();
        }
        return engaged;
    }

    void set_priority(int priority) override {
        std::shared_ptr<holder_<T>> current;
        this->lock_.lock();
        this->extra_.priority = priority;
        this->extra_.priority_changed = true;
        if (!this->extra_.cancelled && this->extra_.current.valid()) {
            current = this->extra_.current.holder();
        }
        this->lock_.unlock();
        if (current) {
            current->set_priority(priority);
        }
    }

private:
    void launch_(int number, const std::exception_ptr& last_error) {
        promise<T> next;
        try {
            if constexpr (std::is_invocable_v<F&, int, const std::exception_ptr&>) {
                next = attempt_(number, last_error);
            } else {
                next = attempt_(number);
            }
        } catch (...) {
            on_failure_(number, std::current_exception());
            return;
        }
        std::shared_ptr<holder_<T>> holder = next.holder();
        this->lock_.lock();
        if (this->extra_.cancelled) {
            // Started while the retry was being cancelled: cancel it at once.
            this->lock_.unlock();
            holder->cancel();
            return;
        }
        this->extra_.attempt = number;
        this->extra_.current = std::move(next);
        const bool reprioritise = this->extra_.priority_changed;
        const int priority = this->extra_.priority;
        this->lock_.unlock();
        if (reprioritise) {
            holder->set_priority(priority);
        }
        auto self = std::static_pointer_cast<retryable_promise>(this->shared_from_this());
        holder->set_callback([self, number](result_slot<T>&& result) { self->on_attempt_(number, std::move(result)); });
    }

    void on_attempt_(int number, result_slot<T>&& result) {
        if (result.outcome.index() == 3) {
            on_failure_(number, std::get<3>(std::move(result.outcome)));
            return;
        }
        this->lock_.lock();
        this->set_value_locked(std::get<2>(std::move(result.outcome)));
        this->dispatch_continuation_and_unlock();
    }

    void on_failure_(int number, std::exception_ptr error) {
        this->lock_.lock();
        const bool stop = this->extra_.cancelled;
        this->lock_.unlock();
        if (stop) {
            return;
        }
        bool again = number + 1 < attempts_;
        if (again) {
            try {
                again = should_retry_(number, error);
            } catch (...) {
                error = std::current_exception();
                again = false;
            }
        }
        if (again) {
            launch_(number + 1, error);
            return;
        }
        this->lock_.lock();
        this->set_exception_locked(std::move(error));
        this->dispatch_continuation_and_unlock();
    }

    F attempt_;
    P should_retry_;
    int attempts_;
};

struct always_retry {
    bool operator()(int, const std::exception_ptr&) const noexcept { return true; }
};

}  // namespace impl

// Retry `attempt` up to `attempts` times in all: attempt(n) (or attempt(n, last_error), for
// back-off and error-code policies) returns the promise of try n, from 0, and queues its work on
// `q` with `priority`. A failure starts the next try at once; `should_retry(n, error)` may stop
// early. Cancelling the result cancels the try in flight and starts no other.
template <class F, class P = impl::always_retry>
auto retry(F attempt, int attempts, queue& q, int priority, P should_retry = {}) {
    (void)q;  // the attempt function queues its own work; kept for the callers' one signature
    using R = std::conditional_t<std::is_invocable_v<F&, int, const std::exception_ptr&>,
                                 std::invoke_result<F&, int, const std::exception_ptr&>, std::invoke_result<F&, int>>;
    using T = typename R::type::value_type;
    auto state = std::make_shared<impl::retryable_promise<T, F, P>>(std::move(attempt), std::move(should_retry),
                                                                     attempts < 1 ? 1 : attempts, priority);
    state->start();
    return promise<T>(std::move(state));
}

}  // namespace async
