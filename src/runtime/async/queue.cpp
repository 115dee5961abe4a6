#include "runtime/async/queue.hpp"

#include "runtime/async/queue_core.hpp"
#include "runtime/base/log.hpp"

#include <algorithm>
#include <system_error>

namespace async {

namespace impl {

namespace {
thread_local const queue_core* current_core = nullptr;
}  // namespace

const queue_core* current_worker_core() noexcept {
    return current_core;
}

std::vector<queue_core::bucket>::iterator queue_core::find_bucket_(std::int32_t priority) noexcept {
    return std::lower_bound(buckets_.begin(), buckets_.end(), priority,
                            [](const bucket& b, std::int32_t p) { return b.priority < p; });
}

void queue_core::enlist_(std::int32_t index) {
    waiting_hint_.store(waiting_hint_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    const std::int32_t priority = slot_at_(index).priority;
    if (priority == immediate_priority) {
        immediate_.push_back(index);
        return;
    }
    auto it = find_bucket_(priority);
    if (it == buckets_.end() || it->priority != priority) {
        if (buckets_.size() >= max_kept_buckets) {
            std::erase_if(buckets_, [](const bucket& b) { return b.tasks.empty(); });
            it = find_bucket_(priority);
        }
        bucket b;
        b.priority = priority;
        it = buckets_.insert(it, std::move(b));
    }
    it->tasks.push_back(index);
    ++ordered_count_;
}

void queue_core::delist_(std::int32_t index) noexcept {
    waiting_hint_.store(waiting_hint_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    const std::int32_t priority = slot_at_(index).priority;
    if (priority == immediate_priority) {
        immediate_.erase_value(index);
        return;
    }
    auto it = find_bucket_(priority);
    if (it == buckets_.end() || it->priority != priority) {
        return;
    }
    const std::size_t before = it->tasks.size();
    it->tasks.erase_value(index);
    ordered_count_ -= before - it->tasks.size();
}

std::int32_t queue_core::take_() noexcept {
    // Written only under the lock: a plain store, no locked instruction.
    waiting_hint_.store(waiting_hint_.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    if (!immediate_.empty()) {
        return immediate_.pop_front();
    }
    // Empty buckets stay in place (few priorities are in use): the highest non-empty one.
    auto it = buckets_.end() - 1;
    while (it->tasks.empty()) {
        --it;
    }
    --ordered_count_;
    return it->tasks.pop_front();
}

void queue_core::detach_id_(slot& s) noexcept {
    if (s.id != nullptr) {
        queue::id_type* id = s.id;
        s.id = nullptr;
        id->slot = -1;
        id->worker = -1;
        id->queue.exchange(nullptr, std::memory_order_acq_rel);
    }
}

void queue_core::free_slot_(std::int32_t index) noexcept {
    slot& s = slot_at_(index);
    detach_id_(s);
    // First in, first out, from a list of its own: the submitter reuses the slot freed longest
    // ago and reads no line that a worker has just written.
    free_.push_back(index);
}

void queue_core::lock_(std::unique_lock<std::mutex>& lock) noexcept {
    // The lock is held for a few moves at a time: spin briefly before sleeping in the kernel,
    // so that a submitter and a worker taking turns do not put each other to sleep.
    for (int spin = 1; spin <= lock_spins; spin *= 2) {
        if (lock.try_lock()) {
            return;
        }
        // Back off between attempts: each failed attempt pulls the lock's line from its holder.
        for (int k = 0; k < spin; ++k) {
            __builtin_ia32_pause();
        }
    }
    lock.lock();
}

void queue_core::submit(queue* owner, queue::task_type&& task, int priority, queue::id_type* id) {
    std::unique_lock lock(mutex_, std::defer_lock);
    lock_(lock);
    if (stopped_) {
        std::shared_ptr<queue::late_task_handler> late = late_;
        lock.unlock();
        if (late) {
            (*late)(std::move(task));
        }
        return;  // without a handler the task is dropped here, outside the lock
    }
    std::int32_t index;
    if (!free_.empty()) {
        index = free_.pop_front();
    } else {
        index = static_cast<std::int32_t>(slot_count_);
        if ((slot_count_ & (slot_chunk - 1)) == 0) {
            slot_chunks_.push_back(std::make_unique<slot[]>(slot_chunk));
        }
        ++slot_count_;
    }
    slot& s = slot_at_(index);
    s.task = std::move(task);
    s.id = id;
    s.priority = priority;
    if (id != nullptr) {
        id->queue.exchange(owner, std::memory_order_acq_rel);
        id->slot = index;
    }
    enlist_(index);
    // Wake an idle worker unless enough wake-ups are already on their way. The signal is given
    // under the lock: a submitting thread that is not a worker (a detached helper thread) must be
    // done with the condition variable before the woken worker can run the task, whose completion
    // may let the queue's owner destroy the queue.
    if (idle_ > signalled_) {
        ++signalled_;
        wakeup_.notify_one();
    }
}

queue::task_type queue_core::withdraw_(queue::id_type& id, bool detach_running) {
    std::lock_guard lock(mutex_);
    if (id.slot < 0) {
        return {};
    }
    slot& s = slot_at_(id.slot);
    if (s.id != &id) {
        return {};
    }
    if (id.worker >= 0) {
        if (detach_running) {
            detach_id_(s);
        }
        return {};
    }
    delist_(id.slot);
    queue::task_type task = std::move(s.task);
    free_slot_(id.slot);
    return task;
}

void queue_core::cancel(queue::id_type& id) {
    // Destroyed outside the lock: a dropped task completes its promise, which may post to a queue.
    queue::task_type dropped = withdraw_(id, true);
}

queue::task_type queue_core::take_waiting(queue::id_type& id) {
    return withdraw_(id, false);
}

void queue_core::set_priority(queue::id_type& id, int priority) {
    std::lock_guard lock(mutex_);
    if (id.slot < 0 || id.worker >= 0) {
        return;
    }
    slot& s = slot_at_(id.slot);
    if (s.id != &id || s.priority <= 0 || s.priority == priority) {
        return;
    }
    delist_(id.slot);
    s.priority = priority;
    enlist_(id.slot);
}

std::vector<queue::task_type> queue_core::take_waiting_() {
    std::vector<queue::task_type> tasks;
    tasks.reserve(immediate_.size() + ordered_count_);
    while (has_waiting_()) {
        const std::int32_t index = take_();
        tasks.push_back(std::move(slot_at_(index).task));
        free_slot_(index);
    }
    return tasks;
}

void queue_core::clear() {
    std::vector<queue::task_type> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped = take_waiting_();
    }
}

std::size_t queue_core::waiting_count() const {
    std::lock_guard lock(mutex_);
    return immediate_.size() + ordered_count_;
}

int queue_core::thread_count() const {
    std::lock_guard lock(mutex_);
    return thread_count_;
}

void queue_core::set_error_handler(queue::error_handler_type handler) {
    auto shared = handler ? std::make_shared<queue::error_handler_type>(std::move(handler)) : nullptr;
    std::lock_guard lock(mutex_);
    error_handler_.swap(shared);
}

void queue_core::add_threads_locked_(const std::shared_ptr<queue_core>& self, int n) {
    for (int k = 0; k < n; ++k) {
        auto record = std::make_unique<worker_record>();
        record->index = thread_count_;
        worker_record* raw = record.get();
        try {
            record->thread = std::thread([self, raw] { self->worker_loop_(raw); });
        } catch (const std::system_error& e) {
            // thread_count_ stays equal to the workers actually started.
            throw std::system_error(e.code(), "thread constructor failed");
        }
        workers_.push_back(std::move(record));
        ++thread_count_;
        ++live_workers_;
    }
}

void queue_core::add_threads(const std::shared_ptr<queue_core>& self, int n) {
    if (n <= 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    add_threads_locked_(self, n);
}

void queue_core::set_num_threads(const std::shared_ptr<queue_core>& self, int n) {
    std::vector<std::unique_ptr<worker_record>> removed;
    {
        std::lock_guard lock(mutex_);
        n = std::max(n, 0);
        if (n >= thread_count_) {
            add_threads_locked_(self, n - thread_count_);
            return;
        }
        thread_count_ = n;
        for (std::size_t i = static_cast<std::size_t>(n); i < workers_.size(); ++i) {
            workers_[i]->stop = true;
            removed.push_back(std::move(workers_[i]));
        }
        workers_.resize(static_cast<std::size_t>(n));
    }
    wakeup_.notify_all();
    for (auto& record : removed) {
        record->thread.join();
    }
}

std::vector<queue::task_type> queue_core::stop_without_waiting(bool keep_waiting, queue::late_task_handler late) {
    std::vector<std::unique_ptr<worker_record>> idle;
    std::vector<queue::task_type> waiting;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (late) {
            late_ = std::make_shared<queue::late_task_handler>(std::move(late));
        }
        thread_count_ = 0;
        waiting = take_waiting_();
        for (auto& record : workers_) {
            record->stop = true;
            if (record->busy) {
                // The running task may wait for a lock the caller holds: never wait for it.
                detach_id_(slot_at_(record->slot));
                record->detached = true;
                record->thread.detach();
                ++detached_alive_;
                detached_.push_back(std::move(record));
            } else {
                idle.push_back(std::move(record));
            }
        }
        workers_.clear();
    }
    wakeup_.notify_all();
    for (auto& record : idle) {
        record->thread.join();
    }
    if (!keep_waiting) {
        waiting.clear();
    }
    return waiting;
}

void queue_core::wait_for_detached_workers() const {
    std::unique_lock lock(mutex_);
    detached_gone_.wait(lock, [this] { return detached_alive_ == 0; });
}

void queue_core::report_error_(const std::exception_ptr& error) noexcept {
    std::shared_ptr<queue::error_handler_type> handler;
    {
        std::lock_guard lock(mutex_);
        handler = error_handler_;
    }
    try {
        if (handler) {
            (*handler)(error);
            return;
        }
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        try {
            base::log_message(base::log_level::error, base::loggers::async, "Unexpected error on queue '{}': {}",
                              name_, e.what());
        } catch (...) {  // NOLINT(bugprone-empty-catch): a failing sink must not end the worker
        }
    } catch (...) {
        try {
            base::log_message(base::log_level::error, base::loggers::async,
                              "Unexpected error on queue '{}': unknown exception", name_);
        } catch (...) {  // NOLINT(bugprone-empty-catch): a failing sink must not end the worker
        }
    }
}

void queue_core::worker_loop_(worker_record* record) {
    current_core = this;
    // The previous task: destroyed outside the lock, after its id was detached under it.
    queue::task_type finished;
    std::unique_lock lock(mutex_, std::defer_lock);
    lock_(lock);
    for (;;) {
        if (!record->stop && has_waiting_()) {
            const std::int32_t index = take_();
            slot& s = slot_at_(index);
            queue::task_type task = std::move(s.task);
            if (s.id != nullptr) {
                s.id->worker = record->index;
            }
            record->busy = true;
            record->slot = index;
            lock.unlock();
            finished.reset();
            try {
                task();
            } catch (...) {
                report_error_(std::current_exception());
            }
            lock_(lock);
            record->busy = false;
            // The id is detached before the task goes: it usually lives in a state only the
            // task keeps alive.
            free_slot_(index);
            finished = std::move(task);
            continue;
        }
        if (finished) {
            lock.unlock();
            finished.reset();
            lock_(lock);
            continue;
        }
        if (record->stop) {
            break;
        }
        // Out of work: look again for a moment before sleeping. A submitter that is a little
        // slower than its workers would otherwise put them to sleep after every task and pay a
        // wake-up for each.
        lock.unlock();
        for (int spin = 0; spin < idle_spins && waiting_hint_.load(std::memory_order_relaxed) == 0; ++spin) {
            __builtin_ia32_pause();
        }
        lock_(lock);
        if (record->stop || has_waiting_()) {
            continue;
        }
        ++idle_;
        wakeup_.wait(lock);
        --idle_;
        if (signalled_ > 0) {
            --signalled_;
        }
    }
    if (record->detached) {
        --detached_alive_;
        detached_gone_.notify_all();
    }
    --live_workers_;
    current_core = nullptr;
}

queue_core::~queue_core() = default;

}  // namespace impl

queue::queue(std::string name, int threads)
    : name_(std::move(name)), owner_thread_(std::this_thread::get_id()),
      core_(std::make_shared<impl::queue_core>(name_)) {
    add_threads(threads);
}

queue::~queue() {
    core_->set_num_threads(core_, 0);
    core_->clear();
}

void queue::submit(task_type task, int priority, id_type* id) {
    core_->submit(this, std::move(task), priority, id);
}

void queue::cancel(id_type& id) {
    core_->cancel(id);
}

queue::task_type queue::take_waiting(id_type& id) {
    return core_->take_waiting(id);
}

void queue::set_priority(id_type& id, int priority) {
    core_->set_priority(id, priority);
}

void queue::clear() {
    core_->clear();
}

void queue::add_threads(int n) {
    core_->add_threads(core_, n);
}

void queue::set_num_threads(int n) {
    core_->set_num_threads(core_, n);
}

int queue::thread_count() const {
    return core_->thread_count();
}

std::size_t queue::waiting_count() const {
    return core_->waiting_count();
}

void queue::set_error_handler(error_handler_type handler) {
    core_->set_error_handler(std::move(handler));
}

bool queue::is_worker_thread() const noexcept {
    return impl::current_worker_core() == core_.get();
}

std::vector<queue::task_type> queue::stop_without_waiting(bool keep_waiting, late_task_handler late) {
    return core_->stop_without_waiting(keep_waiting, std::move(late));
}

void queue::wait_for_detached_workers() const {
    core_->wait_for_detached_workers();
}

}  // namespace async
