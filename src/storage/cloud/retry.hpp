// The retry policy that the cloud clients apply inside each request: a failed transfer or a
// reply whose status is listed is sent again, after a growing delay, a bounded number of times.
#pragma once

#include <chrono>
#include <span>

#include "storage/http/transfer.hpp"

namespace storage::cloud {

struct retry_settings {
    int max_retries = 0;                     // further attempts after the first
    std::chrono::milliseconds delay{0};      // before the first retry; doubled each time
    std::chrono::milliseconds max_delay{0};  // cap of one delay
    std::chrono::milliseconds max_total{0};  // zero: no bound on the time spent retrying
};

// The statuses retried by default: request time-out and the server errors that pass.
inline constexpr int transient_statuses[] = {408, 500, 502, 503, 504};

// Return the delay before retry number `retry` (0 for the first).
std::chrono::milliseconds retry_delay(const retry_settings& settings, int retry);

// Run `request`, again while it fails on the wire or answers one of `retry_statuses`, as the
// settings allow; return the last reply. Blocks the calling thread during the delays.
http::reply perform_with_retries(const http::transfer& request, const retry_settings& settings,
                                 std::span<const int> retry_statuses = transient_statuses);

}  // namespace storage::cloud
