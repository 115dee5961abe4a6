// The shared state of an async::queue: slots, the two waiting lists, the workers. Held by the
// queue and by each of its worker threads, so that a worker detached at a fork can finish its
// task after the queue object is gone.
#pragma once

#include "runtime/async/queue.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace async::impl {

// A growable ring of slot indices: constant-time push at the back and pop at the front, no
// allocation once warm. Compact (24 bytes), so that the queue's hot fields share few lines.
class index_ring {
public:
    index_ring() = default;
    index_ring(index_ring&& other) noexcept
        : items_(std::move(other.items_)), mask_(std::exchange(other.mask_, 0)), head_(std::exchange(other.head_, 0)),
          size_(std::exchange(other.size_, 0)) {}
    index_ring& operator=(index_ring&& other) noexcept {
        items_ = std::move(other.items_);
        mask_ = std::exchange(other.mask_, 0);
        head_ = std::exchange(other.head_, 0);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    bool empty() const noexcept { return size_ == 0; }
    std::size_t size() const noexcept { return size_; }

    void push_back(std::int32_t value) {
        if (items_ == nullptr || size_ == mask_ + 1) {
            grow_();
        }
        items_[(head_ + size_) & mask_] = value;
        ++size_;
    }

    std::int32_t pop_front() noexcept {
        const std::int32_t value = items_[head_];
        head_ = (head_ + 1) & mask_;
        --size_;
        return value;
    }

    // Remove the first occurrence of `value`, keeping the order of the others.
    void erase_value(std::int32_t value) noexcept {
        std::uint32_t k = 0;
        while (k < size_ && items_[(head_ + k) & mask_] != value) {
            ++k;
        }
        if (k == size_) {
            return;
        }
        for (; k + 1 < size_; ++k) {
            items_[(head_ + k) & mask_] = items_[(head_ + k + 1) & mask_];
        }
        --size_;
    }

private:
    void grow_() {
        const std::uint32_t capacity = items_ == nullptr ? 64 : (mask_ + 1) * 2;
        auto next = std::make_unique<std::int32_t[]>(capacity);
        for (std::uint32_t k = 0; k < size_; ++k) {
            next[k] = items_[(head_ + k) & mask_];
        }
        items_ = std::move(next);
        mask_ = capacity - 1;
        head_ = 0;
    }

    std::unique_ptr<std::int32_t[]> items_;
    std::uint32_t mask_ = 0;
    std::uint32_t head_ = 0;
    std::uint32_t size_ = 0;
};

class queue_core {
public:
    explicit queue_core(std::string name) : name_(std::move(name)) {}
    queue_core(const queue_core&) = delete;
    queue_core& operator=(const queue_core&) = delete;
    ~queue_core();

    void submit(queue* owner, queue::task_type&& task, int priority, queue::id_type* id);
    void cancel(queue::id_type& id);
    queue::task_type take_waiting(queue::id_type& id);
    void set_priority(queue::id_type& id, int priority);
    void clear();
    void add_threads(const std::shared_ptr<queue_core>& self, int n);
    void set_num_threads(const std::shared_ptr<queue_core>& self, int n);
    int thread_count() const;
    std::size_t waiting_count() const;
    void set_error_handler(queue::error_handler_type handler);
    std::vector<queue::task_type> stop_without_waiting(bool keep_waiting, queue::late_task_handler late);
    void wait_for_detached_workers() const;

private:
    struct alignas(64) slot {  // one cache line each: a submitter and a worker never share one
        queue::task_type task;
        queue::id_type* id = nullptr;
        std::int32_t priority = 0;
    };

    // The waiting tasks of one priority, in submission order.
    struct bucket {
        std::int32_t priority = 0;
        index_ring tasks;
    };

    struct worker_record {
        std::thread thread;
        std::int32_t index = 0;
        std::int32_t slot = -1;
        bool busy = false;
        bool stop = false;
        bool detached = false;
    };

    // Remove the waiting task `id` names and return it; a running one is left to run (its id
    // detached when `detach_running`).
    queue::task_type withdraw_(queue::id_type& id, bool detach_running);
    std::vector<bucket>::iterator find_bucket_(std::int32_t priority) noexcept;
    slot& slot_at_(std::int32_t index) noexcept {
        const auto i = static_cast<std::size_t>(index);
        return slot_chunks_[i / slot_chunk][i % slot_chunk];
    }
    bool has_waiting_() const noexcept { return !immediate_.empty() || ordered_count_ != 0; }
    void enlist_(std::int32_t index);
    void delist_(std::int32_t index) noexcept;
    std::int32_t take_() noexcept;
    void detach_id_(slot& s) noexcept;
    void free_slot_(std::int32_t index) noexcept;
    std::vector<queue::task_type> take_waiting_();
    void lock_(std::unique_lock<std::mutex>& lock) noexcept;
    void add_threads_locked_(const std::shared_ptr<queue_core>& self, int n);
    void worker_loop_(worker_record* record);
    void report_error_(const std::exception_ptr& error) noexcept;

    // What a submitter and a worker touch on every task, packed into two cache lines: the
    // lock with the INT_MAX lane, then the counters and the free list.
    alignas(64) mutable std::mutex mutex_;
    index_ring immediate_;            // INT_MAX tasks, in submission order
    alignas(64) index_ring free_;     // free slots, reused in the order they were freed
    std::size_t ordered_count_ = 0;
    // The number of waiting tasks, read without the lock by workers about to sleep.
    std::atomic<std::uint32_t> waiting_hint_{0};
    std::int32_t idle_ = 0;           // workers waiting on wakeup_
    std::int32_t signalled_ = 0;      // wake-ups sent to idle workers and not yet taken
    std::int32_t thread_count_ = 0;
    bool stopped_ = false;            // set by stop_without_waiting
    // Slots live in chunks that never move: growing the store copies nothing. Read on every
    // task, written only when they grow: a line of their own.
    static constexpr std::size_t slot_chunk = 256;
    alignas(64) std::vector<std::unique_ptr<slot[]>> slot_chunks_;
    std::size_t slot_count_ = 0;
    // Other tasks: one bucket per priority, ascending, so the highest is the last. Buckets that
    // empty stay (with their storage) for the next task of their priority, up to this many.
    static constexpr std::size_t max_kept_buckets = 64;
    std::vector<bucket> buckets_;
    alignas(64) std::condition_variable wakeup_;
    static constexpr int idle_spins = 256;
    static constexpr int lock_spins = 64;
    std::string name_;
    mutable std::condition_variable detached_gone_;
    std::int32_t live_workers_ = 0;
    std::int32_t detached_alive_ = 0;
    std::vector<std::unique_ptr<worker_record>> workers_;
    std::vector<std::unique_ptr<worker_record>> detached_;
    std::shared_ptr<queue::error_handler_type> error_handler_;
    std::shared_ptr<queue::late_task_handler> late_;  // receives submissions after the stop
};

// The queue core whose worker is the calling thread, or null.
const queue_core* current_worker_core() noexcept;

}  // namespace async::impl
