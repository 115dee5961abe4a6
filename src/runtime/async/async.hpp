// The asynchronous runtime in one include: queues, promises, chains, joins, retries, shared and
// detached promises, and the bridge to std::future.
#pragma once

#include "runtime/async/bg_queue.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/detached.hpp"
#include "runtime/async/exception.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/async/queue.hpp"
#include "runtime/async/retry.hpp"
#include "runtime/async/shared_promise.hpp"
#include "runtime/async/std_future.hpp"
