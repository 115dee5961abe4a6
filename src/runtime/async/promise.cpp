#include "runtime/async/bg_queue.hpp"
#include "runtime/async/promise.hpp"

namespace async::impl {

void throw_request_already_handled() {
    throw std::domain_error("Request already handled");
}

void throw_task_dropped() {
    throw task_dropped_error("The task was dropped before it ran: its queue was cleared or stopped.");
}

int& inline_depth() noexcept {
    thread_local int depth = 0;
    return depth;
}

}  // namespace async::impl
