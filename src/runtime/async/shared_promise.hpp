// A promise with many waiters: it takes over one source promise, keeps its outcome, and gives
// every waiter its own promise of a copy. The source runs once; its outcome is never forgotten.
#pragma once

#include "runtime/async/exception.hpp"
#include "runtime/async/promise.hpp"

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

namespace async {

namespace impl {

template <class T>
class shared_promise_core;

struct shared_waiter_extra {
    std::int32_t index = -1;
};

// A waiter's state: cancelling it withdraws only this waiter; its priority goes to the source.
template <class T>
class shared_promise_handle final : public basic_state<T, shared_waiter_extra> {
public:
    explicit shared_promise_handle(std::weak_ptr<shared_promise_core<T>> core) : core_(std::move(core)) {}

    bool cancel() override {
        const bool engaged = this->cancel_plain_();
        if (auto core = core_.lock()) {
            core->withdraw_(this);
        }
        return engaged;
    }

    void set_priority(int priority) override {
        if (this->cancelled()) {
            return;
        }
        if (auto core = core_.lock()) {
            core->set_priority_(priority);
        }
    }

private:
    std::weak_ptr<shared_promise_core<T>> core_;
};

template <class T>
class shared_promise_core : public std::enable_shared_from_this<shared_promise_core<T>> {
public:
    using value_type = stored_t<T>;
    using waiter = shared_promise_handle<T>;

    void start(promise<T> source) {
        std::shared_ptr<holder_<T>> holder = source.holder();
        {
            std::lock_guard lock(mutex_);
            source_ = std::move(source);
        }
        holder->set_callback([self = this->shared_from_this()](result_slot<T>&& result) {
            self->resolve_(std::move(result));
        });
    }

    promise<T> get() {
        std::unique_lock lock(mutex_);
        if (cancelled_) {
            throw shared_promise_cancelled("The shared_promise has been already cancelled.");
        }
        if (outcome_) {
            if (outcome_->index() == 1) {
                return promise<T>(make_failed_state<T>(std::get<1>(*outcome_)));
            }
            return promise<T>(make_fulfilled_state<T>(value_type(std::get<0>(*outcome_))));
        }
        auto w = std::make_shared<waiter>(this->weak_from_this());
        std::int32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
            waiters_[static_cast<std::size_t>(index)] = w;
        } else {
            index = static_cast<std::int32_t>(waiters_.size());
            waiters_.push_back(w);
        }
        w->extra().index = index;
        return promise<T>(std::move(w));
    }

    bool cancel() {
        std::vector<std::shared_ptr<waiter>> waiters;
        std::shared_ptr<holder_<T>> source;
        {
            std::lock_guard lock(mutex_);
            if (cancelled_ || outcome_) {
                return false;
            }
            cancelled_ = true;
            waiters.swap(waiters_);
            free_.clear();
            if (source_.valid()) {
                source = source_.holder();
            }
        }
        if (source) {
            source->cancel();
        }
        // Every waiter completes: with the cancellation error instead of never.
        const auto error = std::make_exception_ptr(shared_promise_cancelled("The shared_promise has been already cancelled."));
        for (auto& w : waiters) {
            if (w) {
                w->set_exception(error);
            }
        }
        return true;
    }

    bool is_ready() {
        std::lock_guard lock(mutex_);
        return outcome_.has_value();
    }

    void withdraw_(waiter* w) {
        std::shared_ptr<waiter> dropped;
        std::lock_guard lock(mutex_);
        const std::int32_t index = w->extra().index;
        if (index >= 0 && static_cast<std::size_t>(index) < waiters_.size() &&
            waiters_[static_cast<std::size_t>(index)].get() == w) {
            dropped = std::move(waiters_[static_cast<std::size_t>(index)]);
            free_.push_back(index);
        }
    }

    void set_priority_(int priority) {
        std::shared_ptr<holder_<T>> source;
        {
            std::lock_guard lock(mutex_);
            if (!outcome_ && !cancelled_ && source_.valid()) {
                source = source_.holder();
            }
        }
        if (source) {
            source->set_priority(priority);
        }
    }

private:
    void resolve_(result_slot<T>&& result) {
        std::vector<std::shared_ptr<waiter>> waiters;
        promise<T> source;
        {
            std::lock_guard lock(mutex_);
            if (result.outcome.index() == 3) {
                outcome_.emplace(std::in_place_index<1>, std::get<3>(result.outcome));
            } else {
                outcome_.emplace(std::in_place_index<0>, std::get<2>(std::move(result.outcome)));
            }
            waiters.swap(waiters_);
            free_.clear();
            source = std::move(source_);
        }
        for (auto& w : waiters) {
            if (!w) {
                continue;
            }
            if (outcome_->index() == 1) {
                w->set_exception(std::get<1>(*outcome_));
            } else {
                w->set_value(value_type(std::get<0>(*outcome_)));
            }
        }
    }

    std::mutex mutex_;
    promise<T> source_;
    bool cancelled_ = false;
    std::optional<std::variant<value_type, std::exception_ptr>> outcome_;
    std::vector<std::shared_ptr<waiter>> waiters_;
    std::vector<std::int32_t> free_;
};

}  // namespace impl

template <class T>
class shared_promise {
public:
    shared_promise() = default;
    explicit shared_promise(promise<T> source) : core_(std::make_shared<impl::shared_promise_core<T>>()) {
        core_->start(std::move(source));
    }

    bool valid() const noexcept { return core_ != nullptr; }

    // A promise of a copy of the outcome: ready when the source has finished, else a new waiter.
    // Throws shared_promise_cancelled once the shared promise was cancelled.
    promise<T> get() const { return core_->get(); }

    // Cancel the source; waiters fail with shared_promise_cancelled. False when already finished
    // or cancelled.
    bool cancel() const { return core_->cancel(); }

    bool is_ready() const { return core_->is_ready(); }

private:
    std::shared_ptr<impl::shared_promise_core<T>> core_;
};

}  // namespace async
