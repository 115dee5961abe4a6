// The engine's queues for the storage benchmarks, and a blocking wait on a promise.
#pragma once

#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/platform.hpp"

#include <memory>

namespace velari_bench {

inline void start_storage_runtime() {
    static const auto background = [] {
        auto queue = std::make_unique<async::queue>("B", 4);
        async::initialize_main_queue(queue.get());
        storage::platform::initialize();
        return queue;
    }();
    (void)background;
}

// The caller blocks on the promise, so queued work runs on its thread.
template <class T>
T wait(async::promise<T> promise) {
    return async::block_on(std::move(promise));
}

}  // namespace velari_bench
