// Where storage work runs: requests on the storage platform's queue, writes and parsing on the
// engine's background queue. A missing queue (before start-up, during a fork) fails the promise
// with a clear error instead of losing the work.
#pragma once

#include "runtime/async/bg_queue.hpp"
#include "runtime/async/main_queue.hpp"
#include "storage/errors.hpp"
#include "storage/platform.hpp"

#include <type_traits>

namespace storage::impl {

template <class F>
auto run_on_queue_or_fail(async::queue* queue, const char* what, F work, int priority) {
    using R = std::invoke_result_t<F&>;
    if (queue == nullptr) {
        return async::make_error_promise<R>(std::make_exception_ptr(storage_other_error(what)));
    }
    return async::run_on(*queue, std::move(work), priority);
}

// Run `work` as one task of the storage queue.
template <class F>
auto run_on_storage_queue(F work, int priority = async::immediate_priority) {
    return run_on_queue_or_fail(platform::state().queue.load(std::memory_order_acquire),
                                "The storage platform is not started", std::move(work), priority);
}

// Run `work` as one task of the background queue.
template <class F>
auto run_on_background_queue(F work, int priority = async::immediate_priority) {
    return run_on_queue_or_fail(async::background_queue(), "The background queue is not running", std::move(work),
                                priority);
}

}  // namespace storage::impl
