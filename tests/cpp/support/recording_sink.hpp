// A log sink for tests: keeps the messages of the engine's log records whose level lies in
// [Min, Max], installed once per test process beside whatever sink is there already.
#pragma once

#include "runtime/base/log.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

template <std::uint8_t Min, std::uint8_t Max = 255>
class recording_sink final : public base::logger_adapter {
public:
    std::string name() const override { return "test-recorder"; }
    void log(std::uint8_t level, const std::string&, const std::string& message) override {
        if (level >= Min && level <= Max) {
            std::lock_guard lock(mutex_);
            records_.push_back(message);
        }
    }
    // The records so far, emptying the list.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(records_, {});
    }
    // The process's one sink of these levels, installed on first use.
    static recording_sink& instance() {
        static const auto sink = [] {
            auto made = std::make_shared<recording_sink>();
            if (base::logging_initialized()) {
                base::add_logger_adapter(made);
            } else {
                base::initialize_logging(made);
            }
            return made;
        }();
        return *sink;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> records_;
};

}  // namespace test_support
