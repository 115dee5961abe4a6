// The two process-wide queues: the main queue "M", whose single worker runs every promise
// continuation one at a time, and the background queue "B" for CPU-heavy steps. Also the
// runtime's part of the module's fork hooks, which stop both queues before a fork and let the
// module build new ones afterwards.
#pragma once

#include "runtime/async/queue.hpp"

#include <memory>

namespace async {

// The main queue, or null before start-up and between the fork hooks.
queue* main_queue() noexcept;

// The background queue recorded by initialize_main_queue, or null.
queue* background_queue() noexcept;

// Run `task` on the main queue: inline when the caller already is the main queue's worker,
// else queued at INT_MAX. Between the fork hooks, tasks wait for the next main queue; before
// start-up (or after shutdown) they run inline, one at a time. Thread-safe.
void run_on_main_queue(queue::task_type task);

// Create the main queue once and record `background` as the background queue; a second call
// while a main queue exists changes nothing. Installs both queues' error handlers, which log.
// Throws std::system_error when the worker cannot be started (nothing is then published).
void initialize_main_queue(queue* background);

// Stop the main queue at process exit and clear both pointers; tasks still waiting are dropped.
void release_main_queue();

// The runtime's part of the module's fork preparation, in this order: drain the detached
// promises while both queues still run; stop `background` (may be null) without waiting for
// its running tasks, dropping its waiting tasks; clear the background pointer; stop the main
// queue without waiting, keeping its waiting continuations for the next main queue. Both
// stopped queues are kept for the rest of the process, so that a task still holding one (a
// worker finishing after the fork) submits into a stopped queue, which fails the new task,
// instead of into freed memory. Then the runtime's own locks are held until
// after_fork_in_parent or after_fork_in_child. Nothing may block on a promise until the next
// main queue exists.
void prepare_fork(std::unique_ptr<queue> background);

// After the fork, before the module creates its new background queue and calls
// initialize_main_queue: release the runtime's locks. In the parent, the next main queue first
// waits for a continuation that was still running at the fork.
void after_fork_in_parent();
void after_fork_in_child();

}  // namespace async
