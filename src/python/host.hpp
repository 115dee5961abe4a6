// The module's host object and the engine's start-up: the process-wide services made when
// `_velari` is imported (the Python log sink, queues, storage platform, hosted-service client,
// telemetry, the table of log operations) and the fork hooks that stop them before a fork and start them again in the
// parent and in the child.
#pragma once

#include "runtime/base/fork.hpp"

#include <any>
#include <memory>

namespace velari_api_py {

// Lives as long as the module; registered (weakly) with the fork registry.
class velari_api_py final : public base::atfork_handler {
public:
    // Stop telemetry, logging, the storage platform, both queues (after draining detached
    // promises) and the hosted-service client. Does nothing when the engine was never started.
    std::any prepare() override;
    // Start the Python log sink, the hosted-service client, the queues, telemetry and the
    // storage platform again.
    void parent(std::any state) override;
    void child(std::any state) override;
};

// Start the engine's services for an import of the module, in start-up order, and register the
// host object's fork hooks. Needs the interpreter lock. Services that already run are kept. Runs on the importing thread.
void start_engine();

// The number of background workers for `hardware_threads` (0 when unknown): that count from 5
// up, else 4.
int background_worker_count(unsigned hardware_threads) noexcept;

}  // namespace velari_api_py
