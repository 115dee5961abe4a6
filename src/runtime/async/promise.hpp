// The handle of an asynchronous result, async::promise<T>, with the shared state behind the
// plain promise kinds (completed by hand, already fulfilled, already failed). A promise's result
// can be taken once; it carries at most one continuation, which always runs on the main queue;
// it can be cancelled (a late value then goes to its discard handler) and re-prioritised.
// Queue-backed promises, chains and joins build on the same pieces (bg_queue.hpp, chain.hpp,
// join.hpp).
#pragma once

#include "runtime/async/callable.hpp"
#include "runtime/async/main_queue.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

namespace async {

template <class T>
class promise;

namespace impl {

// The value type standing in for void.
struct unit {};

template <class T>
using stored_t = std::conditional_t<std::is_void_v<T>, unit, T>;

// A one-byte busy-waiting lock, held only for a handful of moves.
class spin_lock {
public:
    void lock() noexcept {
        int spins = 0;
        while (flag_.exchange(true, std::memory_order_acquire)) {
            while (flag_.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
                    __builtin_ia32_pause();
                } else {
                    // The holder was preempted: let it run instead of burning its core.
                    std::this_thread::yield();
                }
            }
        }
    }
    void unlock() noexcept { flag_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> flag_{false};
};

struct pending_t {};
struct cancelled_t {};

// The outcome of a request and the handler of a value that nobody will take.
template <class T>
struct result_slot {
    using value_type = stored_t<T>;
    using discard_handler_type = unique_callable<void(value_type&&)>;

    std::variant<pending_t, cancelled_t, value_type, std::exception_ptr> outcome;
    discard_handler_type discard_handler;

    bool is_ready() const noexcept { return outcome.index() >= 2; }
    bool is_cancelled() const noexcept { return outcome.index() == 1; }
    bool has_value() const noexcept { return outcome.index() == 2; }

    // Hand a successful value to the discard handler (if any) and mark the slot cancelled.
    void discard() noexcept {
        if (has_value() && discard_handler) {
            discard_handler(std::get<2>(std::move(outcome)));
        }
        outcome.template emplace<1>();
    }

    // Return the value or rethrow the exception; the slot must be ready.
    value_type take() {
        if (outcome.index() == 3) {
            std::rethrow_exception(std::get<3>(outcome));
        }
        return std::get<2>(std::move(outcome));
    }
};

template <class T>
using continuation_t = unique_callable<void(result_slot<T>&&)>;

[[noreturn]] void throw_request_already_handled();

// The interface behind every promise kind.
template <class T>
class holder_ {
public:
    using value_type = stored_t<T>;
    virtual ~holder_() = default;
    // Cancel the operation; true when the request was still live.
    virtual bool cancel() = 0;
    // How far the operation is, in [0, 1].
    virtual float progress() = 0;
    // Pass a new priority to the queued work, if any.
    virtual void set_priority(int priority) = 0;
    virtual std::uintptr_t reserved() { return 0; }
    // True when get() may be called (also after the result was taken).
    virtual bool is_ready() = 0;
    // Take the result: the value, or rethrow the stored exception.
    virtual value_type get() = 0;
    // Install the one continuation; it runs on the main queue with the result slot.
    virtual void set_callback(continuation_t<T> continuation) = 0;
    // Install the handler of a value that arrives after cancellation.
    virtual void set_discard_handler(typename result_slot<T>::discard_handler_type handler) = 0;
    // Install the continuation of a thread blocked on the result. It only hands the result over,
    // so kinds that can run it on the completing thread skip the main queue; the others post it
    // there like any continuation.
    virtual void set_waiter(continuation_t<T> continuation) { set_callback(std::move(continuation)); }
    // Run work that is still queued on the calling thread, which is about to block on it; true
    // when it ran here.
    virtual bool run_here() { return false; }
};

// Nesting depth of continuations run inline on the main queue's worker.
int& inline_depth() noexcept;

struct no_extra {};

// The shared state of the plain kinds, made with its control block in one allocation: the
// result slot (engaged until the result is handed over), the continuation and a kind's extra
// state, guarded by a spin lock.
template <class T, class S = no_extra>
class basic_state : public holder_<T>, public std::enable_shared_from_this<basic_state<T, S>> {
public:
    using value_type = stored_t<T>;
    using slot_type = result_slot<T>;

    basic_state() : slot_(std::in_place) {}

    template <class... Args>
    explicit basic_state(std::in_place_t, Args&&... args) : slot_(std::in_place), extra_(std::forward<Args>(args)...) {}

    // Producer side, lock held: store a value.
    void set_value_locked(value_type&& value) {
        if (!slot_) {
            slot_.emplace();
            slot_->outcome.template emplace<2>(std::move(value));
            return;
        }
        if (slot_->is_cancelled()) {
            if (slot_->discard_handler) {
                slot_->discard_handler(std::move(value));
            }
            return;
        }
        slot_->outcome.template emplace<2>(std::move(value));
    }

    // Producer side, lock held: store an exception (a late one after cancellation is dropped).
    void set_exception_locked(std::exception_ptr error) {
        if (!slot_) {
            slot_.emplace();
        } else if (slot_->is_cancelled()) {
            return;
        }
        slot_->outcome.template emplace<3>(std::move(error));
    }

    // Complete with a value and schedule the continuation. Any thread.
    void set_value(value_type value) {
        lock_.lock();
        set_value_locked(std::move(value));
        dispatch_continuation_and_unlock();
    }

    void set_exception(std::exception_ptr error) {
        lock_.lock();
        set_exception_locked(std::move(error));
        dispatch_continuation_and_unlock();
    }

    // Entered with the lock held, after an outcome was stored: release it and schedule the
    // continuation, if there is one and the request is not cancelled.
    void dispatch_continuation_and_unlock() {
        if (!continuation_ || (slot_ && slot_->is_cancelled())) {
            lock_.unlock();
            return;
        }
        const bool waiter = waiter_;
        lock_.unlock();
        if (waiter) {
            run_continuation();
        } else {
            post_run_continuation_();
        }
    }

    // True while no outcome (and no cancellation) is stored.
    bool pending() {
        lock_.lock();
        const bool result = slot_ && slot_->outcome.index() == 0;
        lock_.unlock();
        return result;
    }

    bool cancelled() {
        lock_.lock();
        const bool result = slot_ && slot_->is_cancelled();
        lock_.unlock();
        return result;
    }

    bool cancel() override { return cancel_plain_(); }

    float progress() override {
        lock_.lock();
        const bool done = !slot_ || slot_->is_ready();
        lock_.unlock();
        return done ? 1.0F : 0.0F;
    }

    void set_priority(int) override {}

    bool is_ready() override {
        lock_.lock();
        const bool ready = !slot_ || slot_->is_ready();
        lock_.unlock();
        return ready;
    }

    value_type get() override {
        std::optional<slot_type> taken;
        lock_.lock();
        if (slot_ && slot_->is_ready()) {
            taken.swap(slot_);
        }
        lock_.unlock();
        if (!taken) {
            throw_request_already_handled();
        }
        return taken->take();
    }

    void set_callback(continuation_t<T> continuation) override { install_continuation_(std::move(continuation), false); }

    void set_waiter(continuation_t<T> continuation) override { install_continuation_(std::move(continuation), true); }

    void set_discard_handler(typename slot_type::discard_handler_type handler) override {
        lock_.lock();
        if (slot_) {
            std::swap(slot_->discard_handler, handler);
        }
        lock_.unlock();
    }

    S& extra() noexcept { return extra_; }
    spin_lock& lock() noexcept { return lock_; }

    // On the main queue: hand the result slot to the continuation.
    void run_continuation() {
        lock_.lock();
        continuation_t<T> continuation = std::move(continuation_);
        if (!continuation || !slot_ || slot_->is_cancelled() || !slot_->is_ready()) {
            lock_.unlock();
            return;
        }
        std::optional<slot_type> taken;
        taken.swap(slot_);
        lock_.unlock();
        continuation(std::move(*taken));
    }

protected:
    // The cancel steps common to the plain kinds; true when the state was engaged.
    bool cancel_plain_() {
        continuation_t<T> dropped;
        lock_.lock();
        const bool engaged = slot_.has_value();
        if (engaged && !slot_->is_cancelled()) {
            slot_->discard();
            dropped = std::move(continuation_);
        }
        lock_.unlock();
        return engaged;
    }

    // Install the continuation; run it at once when the outcome is already there: a waiter's on
    // this thread, any other on the main queue.
    void install_continuation_(continuation_t<T> continuation, bool waiter) {
        lock_.lock();
        if (slot_ && slot_->is_cancelled()) {
            lock_.unlock();
            return;
        }
        continuation_t<T> previous = std::exchange(continuation_, std::move(continuation));
        waiter_ = waiter;
        const bool ready = slot_ && slot_->is_ready();
        lock_.unlock();
        if (!ready) {
            return;
        }
        if (waiter) {
            run_continuation();
        } else {
            post_run_continuation_();
        }
    }

    void post_run_continuation_() {
        std::shared_ptr<basic_state> self = this->shared_from_this();
        run_on_main_queue([self = std::move(self)] { self->run_continuation(); });
    }

    std::optional<slot_type> slot_;
    continuation_t<T> continuation_;
    S extra_;
    spin_lock lock_;
    // The continuation belongs to a blocked thread and runs wherever the result arrives.
    bool waiter_ = false;
};

}  // namespace impl

// The finished outcome of a promise as a continuation sees it: a value or an exception.
template <class T>
class outcome {
public:
    using value_type = impl::stored_t<T>;

    explicit outcome(impl::result_slot<T>&& slot) {
        if (slot.outcome.index() == 3) {
            state_.template emplace<1>(std::get<3>(std::move(slot.outcome)));
        } else {
            state_.template emplace<0>(std::get<2>(std::move(slot.outcome)));
        }
    }

    bool has_value() const noexcept { return state_.index() == 0; }
    const std::exception_ptr& exception() const { return std::get<1>(state_); }

    // The value, or rethrow the exception.
    decltype(auto) value() && {
        if (state_.index() == 1) {
            std::rethrow_exception(std::get<1>(state_));
        }
        if constexpr (std::is_void_v<T>) {
            return;
        } else {
            return std::get<0>(std::move(state_));
        }
    }

private:
    std::variant<value_type, std::exception_ptr> state_;
};

template <class T>
class promise {
public:
    using value_type = T;
    using holder_type = impl::holder_<T>;

    promise() noexcept = default;
    explicit promise(std::shared_ptr<holder_type> holder) noexcept : holder_(std::move(holder)) {}
    promise(promise&&) noexcept = default;
    promise& operator=(promise&&) noexcept = default;
    promise(const promise&) = delete;
    promise& operator=(const promise&) = delete;
    // Destroying a promise does not cancel its work.
    ~promise() = default;

    // An already fulfilled promise.
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    static promise from_value(U value);
    // An already failed promise.
    static promise from_exception(std::exception_ptr error);

    bool valid() const noexcept { return holder_ != nullptr; }
    explicit operator bool() const noexcept { return valid(); }

    // True when the result is there (or was taken).
    bool is_ready() const { return holder_->is_ready(); }

    // Take the result once: the value, or rethrow the exception. A second take, or a take before
    // the result is ready, throws std::domain_error "Request already handled". Never call it
    // concurrently with the producer; blocking callers use to_std_future.
    T get() {
        if constexpr (std::is_void_v<T>) {
            holder_->get();
        } else {
            return holder_->get();
        }
    }

    // Cancel: a waiting task is removed, a late value goes to the discard handler, and no
    // continuation runs. True when the request was still live. Never fails.
    bool cancel() { return holder_->cancel(); }

    float progress() const { return holder_->progress(); }
    void set_priority(int priority) { holder_->set_priority(priority); }

    // Install the continuation `f(result_slot&&)`; it runs once, on the main queue, unless the
    // promise is cancelled. A second call replaces the first.
    void set_callback(impl::continuation_t<T> f) { holder_->set_callback(std::move(f)); }

    // Install the handler of a successful value that arrives after cancellation: f(T&&), or f()
    // for void. It must not throw.
    template <class F>
    void set_discard_handler(F f) {
        if constexpr (std::is_void_v<T>) {
            holder_->set_discard_handler([f = std::move(f)](impl::unit&&) mutable { f(); });
        } else {
            holder_->set_discard_handler(std::move(f));
        }
    }

    // Chain a conversion of the value: f(T&&) (f() for void) returning a value, void or a
    // promise (flattened). A failure skips f and passes on unchanged; an exception thrown by f
    // fails the result. f runs on the main queue. Defined in chain.hpp.
    template <class F>
    auto then(F f) &&;

    // Chain a step that sees the outcome: f(async::outcome<T>), for recovery. Defined in chain.hpp.
    template <class F>
    auto then_outcome(F f) &&;

    const std::shared_ptr<holder_type>& holder() const noexcept { return holder_; }

private:
    std::shared_ptr<holder_type> holder_;
};

namespace impl {

// A state whose outcome is already a value (void: success).
template <class T>
std::shared_ptr<basic_state<T>> make_fulfilled_state(stored_t<T> value = {}) {
    auto state = std::make_shared<basic_state<T>>();
    state->set_value_locked(std::move(value));
    return state;
}

// A state already failed with `error`.
template <class T>
std::shared_ptr<basic_state<T>> make_failed_state(std::exception_ptr error) {
    auto state = std::make_shared<basic_state<T>>();
    state->set_exception_locked(std::move(error));
    return state;
}

template <class T>
struct fulfilled_promise {
    static promise<T> make(stored_t<T> value = {}) { return promise<T>(make_fulfilled_state<T>(std::move(value))); }
};

template <class T>
struct error_promise {
    static promise<T> make(std::exception_ptr error) { return promise<T>(make_failed_state<T>(std::move(error))); }
    static promise<T> from_exception(std::exception_ptr error) { return make(std::move(error)); }
};

}  // namespace impl

template <class T>
template <class U, class>
promise<T> promise<T>::from_value(U value) {
    return impl::fulfilled_promise<T>::make(std::move(value));
}

template <class T>
promise<T> promise<T>::from_exception(std::exception_ptr error) {
    return impl::error_promise<T>::make(std::move(error));
}

// An already fulfilled promise of `value`.
template <class T>
promise<std::decay_t<T>> make_fulfilled_promise(T&& value) {
    return impl::fulfilled_promise<std::decay_t<T>>::make(std::forward<T>(value));
}

// An already completed promise of void.
inline promise<void> make_fulfilled_promise() {
    return impl::fulfilled_promise<void>::make();
}

// An already failed promise.
template <class T>
promise<T> make_error_promise(std::exception_ptr error) {
    return impl::error_promise<T>::make(std::move(error));
}

// The producing side of a plain promise: completes it once, from any thread.
template <class T>
class producer {
public:
    using value_type = impl::stored_t<T>;

    producer() = default;
    explicit producer(std::shared_ptr<impl::basic_state<T>> state) noexcept : state_(std::move(state)) {}

    void set_value(value_type value = {}) const { state_->set_value(std::move(value)); }
    void set_exception(std::exception_ptr error) const { state_->set_exception(std::move(error)); }
    // True when the promise was cancelled: the work may stop early.
    bool cancelled() const { return state_->cancelled(); }

private:
    std::shared_ptr<impl::basic_state<T>> state_;
};

// A pending promise and the producer that completes it.
template <class T>
std::pair<promise<T>, producer<T>> make_pending_promise() {
    auto state = std::make_shared<impl::basic_state<T>>();
    return {promise<T>(state), producer<T>(state)};
}

}  // namespace async
