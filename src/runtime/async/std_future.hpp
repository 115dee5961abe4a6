// Bridge to the standard library: a std::future fulfilled by a promise's continuation, for
// callers outside the runtime that block (tests, the host language with its lock released).
#pragma once

#include "runtime/async/promise.hpp"

#include <future>
#include <memory>

namespace async {

// A future of the promise's outcome. Never block on it from the main queue's worker, which runs
// the continuation that fulfils it. A promise cancelled elsewhere leaves the future broken
// (std::future_error, broken_promise) instead of hanging.
template <class T>
std::future<T> to_std_future(promise<T> p) {
    auto target = std::make_shared<std::promise<T>>();
    std::future<T> future = target->get_future();
    // The continuation only fulfils the future, so it need not wait for the main queue.
    p.holder()->set_waiter([target](impl::result_slot<T>&& result) {
        if (result.outcome.index() == 3) {
            target->set_exception(std::get<3>(std::move(result.outcome)));
        } else if constexpr (std::is_void_v<T>) {
            target->set_value();
        } else {
            target->set_value(std::get<2>(std::move(result.outcome)));
        }
    });
    return future;
}

// Block until the promise completes and return its value (or rethrow its failure). Work still
// waiting on its queue runs on the calling thread instead of waiting for a worker. The same
// rules as for to_std_future: never from a worker of the runtime's queues.
template <class T>
T block_on(promise<T> p) {
    p.holder()->run_here();
    return to_std_future(std::move(p)).get();
}

}  // namespace async
