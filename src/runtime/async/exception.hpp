// Errors of the asynchronous runtime.
#pragma once

#include "runtime/base/exception.hpp"

namespace async {

struct exception : base::exception {
    using base::exception::exception;
};

// A queued task was destroyed before it ran (its queue was cleared, stopped or destroyed); the
// task's promise fails with this error instead of never completing.
struct task_dropped_error : exception {
    using exception::exception;
};

// get() on a shared promise that has been cancelled.
struct shared_promise_cancelled : exception {
    using exception::exception;
};

}  // namespace async
