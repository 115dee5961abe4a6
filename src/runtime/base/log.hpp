// The engine's log: one process-wide list of sinks that every record is handed to, fixed logger
// names, timed log spans and the aligned key/value block used in summaries. The engine never
// writes log text itself; the host-language module and telemetry install the sinks.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

enum class log_level : std::uint8_t { debug = 0, info = 1, warning = 2, error = 3 };

// A log sink. log() may be called from any thread, concurrently; a sink that needs ordering or a
// lock of the host arranges that itself. Sinks must not throw on debug records.
class logger_adapter {
public:
    virtual ~logger_adapter();
    virtual std::string name() const = 0;
    virtual void log(std::uint8_t level, const std::string& logger_name, const std::string& message) = 0;
};

// The fixed logger names of the components.
namespace loggers {
inline const std::string velari = "velari";
inline const std::string async = "velari.async";
inline const std::string client = "velari.client";
inline const std::string index = "velari.index";
inline const std::string quenta = "velari.quenta";
inline const std::string storage = "velari.storage";
inline const std::string storage_azure = "velari.storage.azure";
inline const std::string storage_google = "velari.storage.google";
inline const std::string storage_local = "velari.storage.local";
inline const std::string storage_memory = "velari.storage.memory";
inline const std::string storage_s3 = "velari.storage.s3";
inline const std::string vyn = "velari.vyn";
inline const std::string visualizer = "velari.visualizer";
}  // namespace loggers

// Create the sink list with `sink` as its first entry; does nothing (and drops `sink`) while
// logging is already initialised. Thread-safe against concurrent logging.
void initialize_logging(std::shared_ptr<logger_adapter> sink);

// Append a sink to the list made by initialize_logging; does nothing while no list exists.
void add_logger_adapter(std::shared_ptr<logger_adapter> sink);

// Remove every sink whose name() is `name`, keeping the order of the others.
void remove_logger_adapters(const std::string& name);

// Drop the sink list and clear the initialised flag; records logged afterwards are dropped.
void deinitialize_logging();

// Whether logging is initialised (a sink list exists).
bool logging_initialized();

// True when the sink's name() is exactly `name`.
bool logger_adapter_named(const logger_adapter& sink, std::string_view name);

// Hand a finished record to every sink in list order. An error thrown by a sink propagates and
// the sinks after it miss the record.
void log_text(log_level level, const std::string& logger_name, const std::string& message);

// Format with "{}" placeholders and hand the record to every sink; a formatting error propagates
// and no sink is called.
void vlog_message(log_level level, const std::string& logger_name, fmt::string_view format, fmt::format_args args);

template <class... Args>
void log_message(log_level level, const std::string& logger_name, fmt::format_string<Args...> format,
                 Args&&... args) {
    vlog_message(level, logger_name, format, fmt::make_format_args(args...));
}

// Log a ready text at level error.
inline void log_error(const std::string& logger_name, const std::string& message) {
    log_text(log_level::error, logger_name, message);
}

// A timed span: logs "<label>... START" at construction and "<label>... DONE in <n>ms" once, at
// the first finish() or at destruction. Used by one thread at a time. A class that overrides
// finish() calls it from its own destructor too: this destructor only reaches the base finish().
class logging_span_holder {
public:
    logging_span_holder(std::string logger_name, std::string label);
    logging_span_holder(const logging_span_holder&) = delete;
    logging_span_holder& operator=(const logging_span_holder&) = delete;
    virtual ~logging_span_holder();
    virtual void finish();
    void end() { finish(); }

    const std::string& logger_name() const noexcept { return logger_name_; }
    const std::string& label() const noexcept { return label_; }
    bool finished() const noexcept { return finished_; }

protected:
    // Whole milliseconds since construction, truncated.
    std::chrono::milliseconds elapsed_() const;

    std::string logger_name_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    bool finished_ = false;
};

std::unique_ptr<logging_span_holder> make_logging_span(const std::string& logger_name, const std::string& label);

// Render (name, value) pairs as lines "  <name padded to the widest name>: <value>\n"; names are
// measured in UTF-8 code points (an invalid byte counts as one). An empty list gives "".
std::string format_key_values(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace base
