// Queue-backed promises: a promise whose work is one task on an async::queue. The work, the
// result and the task's id share one allocation; the queued task holds only a pointer to it.
#pragma once

#include "runtime/async/exception.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/async/queue.hpp"

#include <atomic>
#include <optional>
#include <type_traits>

namespace async {

namespace impl {

// The extra state of a queue-backed promise.
struct bg_queue_state_t {
    queue::id_type task_id;
    std::atomic<float> progress{0.0F};
    std::atomic<unsigned char> cancelled{0};
};

[[noreturn]] void throw_task_dropped();

template <class T>
class bg_queue_state_base : public basic_state<T, bg_queue_state_t> {
public:
    bool cancel() override {
        const bool engaged = this->cancel_plain_();
        if (engaged) {
            this->extra_.cancelled.exchange(1, std::memory_order_acq_rel);
        }
        if (queue* q = this->extra_.task_id.queue.load(std::memory_order_acquire)) {
            q->cancel(this->extra_.task_id);
        }
        return engaged;
    }

    void set_priority(int priority) override {
        if (queue* q = this->extra_.task_id.queue.load(std::memory_order_acquire)) {
            q->set_priority(this->extra_.task_id, priority);
        }
    }

    float progress() override { return this->extra_.progress.load(std::memory_order_relaxed); }

    bool run_here() override {
        queue* q = this->extra_.task_id.queue.load(std::memory_order_acquire);
        if (q == nullptr) {
            return false;
        }
        queue::task_type task = q->take_waiting(this->extra_.task_id);
        if (!task) {
            return false;
        }
        task();
        return true;
    }

    // True once the holder cancelled: long work may test it and stop early.
    bool cancel_requested() const noexcept { return this->extra_.cancelled.load(std::memory_order_acquire) != 0; }
    void report_progress(float value) noexcept { this->extra_.progress.store(value, std::memory_order_relaxed); }
};

// A queue-backed state together with its work.
template <class T, class F>
class bg_queue_work_state final : public bg_queue_state_base<T> {
public:
    explicit bg_queue_work_state(F work) : work_(std::in_place, std::move(work)) {}

    // The queue task: skip cancelled work, else run it and store its value or exception.
    void run() {
        started_ = true;
        this->lock_.lock();
        const bool skip = this->slot_ && this->slot_->is_cancelled();
        this->lock_.unlock();
        if (skip) {
            work_.reset();
            return;
        }
        try {
            if constexpr (std::is_void_v<T>) {
                (*work_)();
                work_.reset();
                this->set_value(unit{});
            } else {
                T value = (*work_)();
                work_.reset();
                this->set_value(std::move(value));
            }
        } catch (...) {
            work_.reset();
            this->set_exception(std::current_exception());
        }
    }

    // The task was destroyed: if it never ran (its queue was cleared or stopped), fail the
    // promise instead of leaving it pending forever.
    void dropped() {
        if (started_) {
            return;
        }
        started_ = true;
        work_.reset();
        try {
            throw_task_dropped();
        } catch (...) {
            this->set_exception(std::current_exception());
        }
    }

private:
    std::optional<F> work_;
    bool started_ = false;
};

// The queued task: one shared pointer, so it fits the callable's inline storage.
template <class State>
class bg_task {
public:
    explicit bg_task(std::shared_ptr<State> state) noexcept : state_(std::move(state)) {}
    bg_task(bg_task&&) noexcept = default;
    bg_task& operator=(bg_task&&) = delete;
    ~bg_task() {
        if (state_) {
            state_->dropped();
        }
    }
    // The state stays held until the worker destroys the task: the worker detaches the task's
    // id, which lives in the state, only after the run.
    void operator()() { state_->run(); }

private:
    std::shared_ptr<State> state_;
};

template <class T>
struct bg_queue_state {
    // Queue `work` on `q` with `priority` and return the promise of its result.
    template <class F>
    static promise<T> make(F work, queue& q, int priority) {
        using state_type = bg_queue_work_state<T, F>;
        auto state = std::make_shared<state_type>(std::move(work));
        queue::id_type* id = &state->extra().task_id;
        promise<T> result(state);
        q.submit(bg_task<state_type>(std::move(state)), priority, id);
        return result;
    }
};

template <class T>
using bg_queue_promise = bg_queue_state_base<T>;

}  // namespace impl

// Run `work()` as one task on `q` with `priority`; the promise completes with its value or the
// exception it throws, on the worker that ran it (continuations still run on the main queue).
// Cancelling the promise removes a task that has not started.
template <class F>
auto run_on(queue& q, F work, int priority = immediate_priority) {
    using R = std::invoke_result_t<F&>;
    return impl::bg_queue_state<R>::make(std::move(work), q, priority);
}

}  // namespace async
