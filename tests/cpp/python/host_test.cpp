#include <gtest/gtest.h>

#include "python/host.hpp"

namespace {

TEST(host, background_workers_follow_the_hardware_from_five_threads) {
    const std::pair<unsigned, int> cases[] = {{0, 4}, {1, 4}, {2, 4}, {4, 4}, {5, 5}, {12, 12}, {64, 64}};
    for (const auto& [hardware, workers] : cases) {
        EXPECT_EQ(velari_api_py::background_worker_count(hardware), workers) << hardware;
    }
}

}  // namespace
