// Timed pauses for the log's waiting loops (contended reservations, pending reservations of
// other writers, failed listings) and for lock refreshes. One timer thread per process completes
// the promises when their time has come, so neither the main queue nor a background worker is
// held while a chain waits.
#pragma once

#include "runtime/async/promise.hpp"

#include <chrono>

namespace tavrel {

// A promise that completes after `delay`; its continuation runs on the main queue.
async::promise<void> after(std::chrono::milliseconds delay);
// The pause before retry number `attempt` (from 0): 1 ms doubling up to 200 ms.
std::chrono::milliseconds back_off_delay(int attempt);
// after(back_off_delay(attempt)).
async::promise<void> back_off(int attempt);

}  // namespace tavrel
