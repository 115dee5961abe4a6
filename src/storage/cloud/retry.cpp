#include "storage/cloud/retry.hpp"

#include <algorithm>
#include <thread>

namespace storage::cloud {

std::chrono::milliseconds retry_delay(const retry_settings& settings, int retry) {
    auto delay = settings.delay;
    for (int i = 0; i < retry && delay < settings.max_delay; ++i) {
        delay *= 2;
    }
    return std::min(delay, settings.max_delay);
}

http::reply perform_with_retries(const http::transfer& request, const retry_settings& settings,
                                 std::span<const int> retry_statuses) {
    const auto start = std::chrono::steady_clock::now();
    for (int retry = 0;; ++retry) {
        auto reply = http::perform(request);
        const bool transient = !reply.completed() || std::find(retry_statuses.begin(), retry_statuses.end(),
                                                               reply.status) != retry_statuses.end();
        if (!transient || retry >= settings.max_retries) {
            return reply;
        }
        const auto delay = retry_delay(settings, retry);
        if (settings.max_total.count() > 0 && std::chrono::steady_clock::now() + delay - start > settings.max_total) {
            return reply;
        }
        std::this_thread::sleep_for(delay);
    }
}

}  // namespace storage::cloud
