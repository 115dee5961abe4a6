// Detached promises: operations that are started and not awaited. Their promises are kept in
// one process-wide list, so that a failure is still logged and so that the process can let them
// finish before it forks.
#pragma once

#include "runtime/async/chain.hpp"
#include "runtime/async/promise.hpp"

#include <chrono>
#include <mutex>
#include <vector>

namespace async {

using detached_list = std::vector<promise<void>>;

// True when `p` has finished; then takes its result, logging a failure as
// "Exception on detached promise: {}".
bool poll_detached(promise<void>& p);

// Remove the finished promises from `list`, keeping the order of the others.
void prune_detached(detached_list& list);

// Hand `p` to the process-wide list (pruning the list on the way). Thread-safe.
void detach(promise<void> p);

template <class T>
void detach(promise<T> p) {
    detach(std::move(p).then([](T&&) {}));
}

// The number of promises in the list.
std::size_t detached_count();

// Empty the list, waiting up to `timeout` for its promises to finish while the queues still
// run; cancel those that remain and log "Detached promises did not complete within timeout.".
void drain_detached_promises(std::chrono::milliseconds timeout = std::chrono::seconds(1));

namespace impl {
// Guards the list; held across a fork by prepare_fork.
std::recursive_mutex& detached_mutex();
}  // namespace impl

}  // namespace async
