// The sink that hands the engine's log records to Python's `logging`, under the engine's logger
// names. Engine threads never wait for the interpreter lock: a record is copied onto the sink's
// own one-worker queue, whose worker takes the lock and calls Python, in submission order.
#pragma once

#include "runtime/async/queue.hpp"
#include "runtime/base/log.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace py_core {

// Python's level numbers, as the `logging` module defines them.
struct python_log_levels {
    int debug = 10;
    int info = 20;
    int warning = 30;
    int error = 40;
    int critical = 50;

    // Read the five numbers from `logging`; needs the interpreter lock.
    static python_log_levels read();
    // Engine level 0 debug, 1 info, 2 warning, 3 critical; any other level error.
    int of(std::uint8_t engine_level) const noexcept;
};

class logger_adapter_python final : public base::logger_adapter {
public:
    // Start the sink's worker; calls no Python, so the fork hooks may build one.
    explicit logger_adapter_python(python_log_levels levels);
    // Drops the records not yet forwarded and never waits for the interpreter lock: a worker
    // busy forwarding is left to finish on its own.
    ~logger_adapter_python() override;

    std::string name() const override { return "python"; }
    // Copy the record onto the sink's queue; callable from any thread, never blocks on Python.
    void log(std::uint8_t level, const std::string& logger_name, const std::string& message) override;

    // Forward the records already queued (waiting at most two seconds), then nothing more, and
    // join the worker; the caller must not hold the interpreter lock. For interpreter shutdown,
    // before Python stops serving other threads.
    void stop_and_join();

private:
    struct shared_state {
        std::atomic<bool> stopped{false};
        python_log_levels levels;
    };
    std::shared_ptr<shared_state> state_;
    std::unique_ptr<async::queue> queue_;
};

// Make a sink with the levels read at the first call and install it as the engine log's first
// sink, unless logging is already initialised. The first call (at import) needs the interpreter
// lock; later calls (the fork hooks) call no Python.
void install_python_log_sink();

// Stop the installed sink at interpreter shutdown (registered with Python's atexit at import).
void stop_python_log_sink();

}  // namespace py_core
