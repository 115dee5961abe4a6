// Running a step of the text index on the background queue, or on the calling thread when no
// background queue runs (tools and tests without the engine's queues).
#pragma once

#include "runtime/async/bg_queue.hpp"
#include "runtime/async/main_queue.hpp"

#include <exception>
#include <type_traits>

namespace velari::impl {

// The promise of `work()`, run as one task at the highest priority.
template <class F>
auto run_in_background(F work) -> async::promise<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    async::queue* background = async::background_queue();
    if (background != nullptr) {
        return async::run_on(*background, std::move(work), async::immediate_priority);
    }
    try {
        return async::promise<R>::from_value(work());
    } catch (...) {
        return async::make_error_promise<R>(std::current_exception());
    }
}

}  // namespace velari::impl
