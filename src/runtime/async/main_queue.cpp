#include "runtime/async/main_queue.hpp"

#include "runtime/async/detached.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/base/log.hpp"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace async {

namespace {

// Continuations nested deeper than this on the main queue's worker are queued instead of run
// inline, so that a long run of already-finished promises cannot exhaust the stack.
constexpr int max_inline_depth = 64;

std::atomic<queue*> main_pointer{nullptr};
std::atomic<queue*> background_pointer{nullptr};

struct runtime_state {
    // Guards the fields below; held across a fork from prepare_fork to after_fork_in_*.
    std::recursive_mutex window_mutex;
    // True between prepare_fork and the next initialize_main_queue: continuations wait in
    // window_tasks instead of running inline, so they stay one at a time.
    bool window_open = false;
    std::vector<queue::task_type> window_tasks;
    std::unique_ptr<queue> main_owner;
    // Queues stopped at a fork are kept: a thread that read a pointer just before the stop may
    // still submit to one. A main queue forwards such a task to the next main queue; a
    // background queue fails it.
    std::vector<std::unique_ptr<queue>> retired;
    // The main queue stopped at the last fork, while its worker may still finish a
    // continuation in the process that stopped it.
    queue* retired_running = nullptr;
    pid_t retired_pid = 0;
    // Serialises tasks run inline while no main queue ever existed.
    std::recursive_mutex inline_mutex;
};

runtime_state& state() {
    static auto* s = new runtime_state();  // never destroyed: workers may still post during exit
    return *s;
}

struct depth_guard {
    depth_guard() noexcept { ++impl::inline_depth(); }
    ~depth_guard() { --impl::inline_depth(); }
    depth_guard(const depth_guard&) = delete;
    depth_guard& operator=(const depth_guard&) = delete;
};

void log_main_queue_error(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        base::log_message(base::log_level::error, base::loggers::velari, "Unexpected error on main queue: {}", e.what());
    } catch (...) {
        base::log_message(base::log_level::error, base::loggers::velari, "Unexpected error on main queue: {}",
                          "unknown exception");
    }
}

void run_inline(queue::task_type& task) noexcept {
    depth_guard guard;
    try {
        task();
    } catch (...) {
        try {
            log_main_queue_error(std::current_exception());
        } catch (...) {  // NOLINT(bugprone-empty-catch): a failing sink must not unwind a producer
        }
    }
}

}  // namespace

queue* main_queue() noexcept {
    return main_pointer.load(std::memory_order_acquire);
}

queue* background_queue() noexcept {
    return background_pointer.load(std::memory_order_acquire);
}

void run_on_main_queue(queue::task_type task) {
    if (queue* m = main_pointer.load(std::memory_order_acquire)) {
        if (m->is_worker_thread() && impl::inline_depth() < max_inline_depth) {
            run_inline(task);
        } else {
            m->submit(std::move(task), immediate_priority);
        }
        return;
    }
    runtime_state& s = state();
    std::unique_lock lock(s.window_mutex);
    if (queue* m = main_pointer.load(std::memory_order_acquire)) {
        lock.unlock();
        m->submit(std::move(task), immediate_priority);
        return;
    }
    if (s.window_open) {
        s.window_tasks.push_back(std::move(task));
        return;
    }
    lock.unlock();
    std::lock_guard inline_lock(s.inline_mutex);
    run_inline(task);
}

void initialize_main_queue(queue* background) {
    runtime_state& s = state();
    std::lock_guard lock(s.window_mutex);
    if (main_pointer.load(std::memory_order_acquire) != nullptr) {
        return;
    }
    auto q = std::make_unique<queue>("M");
    q->set_error_handler([](const std::exception_ptr& error) { log_main_queue_error(error); });
    // A continuation still running on the stopped main queue's worker (in this process) ends
    // before the new worker runs anything, so continuations stay one at a time.
    if (s.retired_running != nullptr && s.retired_pid == ::getpid()) {
        q->submit([old = s.retired_running] { old->wait_for_detached_workers(); }, immediate_priority);
    }
    for (auto& task : s.window_tasks) {
        q->submit(std::move(task), immediate_priority);
    }
    s.window_tasks.clear();
    try {
        q->add_threads(1);
    } catch (...) {
        for (auto& task : q->stop_without_waiting(true)) {
            s.window_tasks.push_back(std::move(task));
        }
        throw;
    }
    s.retired_running = nullptr;
    s.window_open = false;
    main_pointer.store(q.get(), std::memory_order_release);
    s.main_owner = std::move(q);

    background_pointer.store(background, std::memory_order_release);
    if (background != nullptr) {
        background->set_error_handler([](const std::exception_ptr& error) {
            std::string text = "unknown exception";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                text = e.what();
            } catch (...) {  // NOLINT(bugprone-empty-catch): reported below as an unknown exception
            }
            // Logged from the main queue's thread, like every continuation.
            run_on_main_queue([text = std::make_shared<std::string>(std::move(text))] {
                base::log_message(base::log_level::error, base::loggers::async, "Unexpected error on background queue: {}",
                                  *text);
            });
        });
    }
}

void release_main_queue() {
    runtime_state& s = state();
    std::unique_ptr<queue> owned;
    {
        std::lock_guard lock(s.window_mutex);
        owned = std::move(s.main_owner);
        main_pointer.store(nullptr, std::memory_order_release);
        background_pointer.store(nullptr, std::memory_order_release);
    }
    owned.reset();
}

void prepare_fork(std::unique_ptr<queue> background) {
    // Detached work runs on both queues: let it finish before either stops.
    drain_detached_promises();
    background_pointer.store(nullptr, std::memory_order_release);
    runtime_state& s = state();
    if (background != nullptr) {
        background->stop_without_waiting(false);
        std::lock_guard lock(s.window_mutex);
        s.retired.push_back(std::move(background));
    }

    impl::detached_mutex().lock();
    s.window_mutex.lock();
    queue* m = main_pointer.exchange(nullptr, std::memory_order_acq_rel);
    s.window_open = true;
    if (m != nullptr) {
        auto late = [](queue::task_type&& task) { run_on_main_queue(std::move(task)); };
        std::vector<queue::task_type> kept = m->stop_without_waiting(true, late);
        s.window_tasks.insert(s.window_tasks.begin(), std::make_move_iterator(kept.begin()),
                              std::make_move_iterator(kept.end()));
        s.retired_running = m;
        s.retired_pid = ::getpid();
        s.retired.push_back(std::move(s.main_owner));
    }
}

void after_fork_in_parent() {
    state().window_mutex.unlock();
    impl::detached_mutex().unlock();
}

void after_fork_in_child() {
    runtime_state& s = state();
    // The stopped main queue's worker does not exist here: nothing to wait for.
    s.retired_running = nullptr;
    // The forking thread took both locks, but a recursive lock remembers its owner by a thread id
    // that the child no longer has: make them fresh. No other thread exists here to contend.
    new (&s.window_mutex) std::recursive_mutex();
    new (&impl::detached_mutex()) std::recursive_mutex();
}

}  // namespace async
