// The engine's task scheduler: a fixed set of worker threads serving one list of pending tasks
// ordered by priority. Tasks submitted with INT_MAX run first, in submission order; the others
// run highest priority first, in submission order among equal priorities.
#pragma once

#include "runtime/async/callable.hpp"

#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace async {

namespace impl {
class queue_core;
}

// The priority that runs before every other, in submission order.
inline constexpr int immediate_priority = INT_MAX;

class queue {
public:
    // The submitter's record of a queued task, through which it cancels or re-prioritises it.
    // Starts out as (null, -1, -1); `queue` is written only by atomic exchange, so it may be
    // tested without the queue's lock. A task waits while slot >= 0 and worker < 0, runs while
    // both are >= 0, and is gone when slot is -1.
    struct id_type {
        std::atomic<::async::queue*> queue{nullptr};
        std::int32_t slot = -1;
        std::int32_t worker = -1;
    };

    using task_type = impl::unique_callable<void()>;
    using error_handler_type = impl::unique_callable<void(const std::exception_ptr&)>;

    // Make a queue with `threads` workers (none: tasks wait until add_threads).
    explicit queue(std::string name = "B", int threads = 0);
    queue(const queue&) = delete;
    queue& operator=(const queue&) = delete;

    // Stop the workers (each ends after its running task), join them, and drop the waiting tasks
    // unrun; a dropped task's promise fails with task_dropped_error.
    ~queue();

    // Queue `task` with `priority`; `id`, when given, is filled so that the task can be cancelled
    // or re-prioritised. Thread-safe; a task may submit to its own queue.
    void submit(task_type task, int priority, id_type* id = nullptr);

    // Queue `task` at INT_MAX with no id: it can be neither cancelled nor re-prioritised.
    void submit_detached(task_type task) { submit(std::move(task), immediate_priority, nullptr); }

    // Withdraw a waiting task (destroyed unrun) or detach the id from a running one (it runs to
    // its end). An id that names no task is ignored.
    void cancel(id_type& id);

    // Withdraw a waiting task and hand it over, so that a thread about to block on its result
    // runs it itself. Empty when the task already runs, has ended or `id` names none.
    task_type take_waiting(id_type& id);

    // Move a waiting task whose priority is positive to another priority, behind the tasks already
    // waiting with it. Running tasks and tasks queued with priority 0 or below never move.
    void set_priority(id_type& id, int priority);

    // Drop every waiting task unrun.
    void clear();

    // Start `n` more workers. If a thread cannot be started, throws std::system_error
    // "thread constructor failed"; the workers started before it keep running and count.
    void add_threads(int n);

    // Grow or shrink the worker set to `n`; removed workers end after their running task and are
    // joined; waiting tasks stay for the others.
    void set_num_threads(int n);

    // The number of workers that should be running.
    int thread_count() const;

    // The number of tasks waiting to run.
    std::size_t waiting_count() const;

    const std::string& name() const noexcept { return name_; }
    std::thread::id owner_thread() const noexcept { return owner_thread_; }

    // Install the handler that receives every exception escaping a task; it runs on the worker,
    // outside the queue's lock. Without one, such an exception is logged.
    void set_error_handler(error_handler_type handler);

    // True when the calling thread is one of this queue's workers.
    bool is_worker_thread() const noexcept;

    // Stop every worker without waiting for running tasks (the fork path: a running task may wait
    // for a lock the forking thread holds). Idle workers are joined; busy ones are detached and
    // end after their task, touching no id. Waiting tasks are returned in run order when
    // `keep_waiting`, else dropped like clear(). Every id is detached. The queue then has no
    // worker and may be destroyed at once. Tasks submitted afterwards go to `late` when given,
    // else they are dropped at once.
    using late_task_handler = impl::unique_callable<void(task_type&&)>;
    std::vector<task_type> stop_without_waiting(bool keep_waiting, late_task_handler late = {});

    // Wait until every worker detached by stop_without_waiting has ended. Only meaningful in the
    // process that detached them.
    void wait_for_detached_workers() const;

    const std::shared_ptr<impl::queue_core>& core() const noexcept { return core_; }

private:
    std::string name_;
    std::thread::id owner_thread_;
    std::shared_ptr<impl::queue_core> core_;
};

}  // namespace async
