// Telemetry: traces, metrics and log records exported over OTLP/HTTP with JSON bodies to one
// receiver chosen at run time ("<endpoint>v1/traces", "v1/metrics", "v1/logs"). Off until an
// endpoint is configured and its receiver accepts a validation request; while off nothing is
// sent, no thread runs and no sink is added. Spans and log records wait in bounded queues (2048
// entries) and leave in batches of at most 512 every 5 s; metrics are collected every 5 s and
// each export is given 500 ms. Shutdown flushes everything.
#pragma once

#include "runtime/base/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace telemetry {

inline constexpr std::string_view service_name = "velari";
inline constexpr std::string_view service_version = "4.2.6";

// The process-wide configuration. `api_key` is sent verbatim as "Authorization" when not empty;
// it is a secret and never logged.
class endpoint_provider {
public:
    static endpoint_provider& instance();

    std::string endpoint() const;
    std::string api_key() const;
    // Store the endpoint ("/" appended to a non-empty value without one), then restart.
    void set_endpoint(std::string endpoint);
    // Store the key, then restart.
    void set_api_key(std::string api_key);

private:
    mutable std::mutex mutex_;
    std::string endpoint_;
    std::string api_key_;
};

// Turn telemetry on when an endpoint is set, it begins with "http" and its receiver accepts the
// validation request (2xx, 415 or 422); does nothing while on or before logging is initialised.
// Never fails.
void initialize();
// Flush every queued span, record and metric, then turn telemetry off. Does nothing while off.
void shutdown();
// True while telemetry is on.
bool initialized() noexcept;

// The resource attributes sent with every export: OTEL_RESOURCE_ATTRIBUTES ("k=v,k2=v2", values
// percent-decoded), overridden by "service.name", "service.version" and "service.instance.id"
// (one random identifier per process, kept across restarts and forks).
std::map<std::string, std::string> resource_attributes();

// The log sink that turns engine log messages into log records while telemetry is on.
class logger_adapter_telemetry final : public base::logger_adapter {
public:
    std::string name() const override { return "telemetry"; }
    void log(std::uint8_t level, const std::string& logger_name, const std::string& message) override;
};

// A trace span that also writes a timed debug log span under the logger "velari". Spans started
// on a thread while another is open there become its children.
class span_holder : public base::logging_span_holder {
public:
    using base::logging_span_holder::logging_span_holder;
};

// An open span, or nothing while telemetry is off (then no log line is written either).
std::unique_ptr<span_holder> start_span(std::string label, const std::string& name,
                                        const std::map<std::string, std::string>& attributes);

class metric_holder {
public:
    virtual ~metric_holder();
};

template <class T>
class counter;

// A monotonic counter "<name>.total" and its rate gauge "<name>.rate" (additions per second
// since the previous reading).
template <>
class counter<unsigned long long> : public metric_holder {
public:
    counter(std::string name, std::string description, std::string unit);
    void add(unsigned long long value);

    // Additions per second since the previous reading, which `now` becomes; 0 within one
    // millisecond of it.
    double rate(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    unsigned long long total() const noexcept { return total_.load(); }
    const std::string& name() const noexcept { return name_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& unit() const noexcept { return unit_; }
    std::uint64_t start_unix_nano() const noexcept { return start_unix_nano_; }

private:
    std::string name_;
    std::string description_;
    std::string unit_;
    std::uint64_t start_unix_nano_;
    std::atomic<unsigned long long> total_{0};
    std::mutex mutex_;
    unsigned long long pending_ = 0;
    std::chrono::steady_clock::time_point last_read_;
};

// Make the counter `name` ("vyn.queries" gives "vyn.queries.total" and "vyn.queries.rate") and
// register both for export, replacing instruments made earlier under the same name.
template <class T>
std::shared_ptr<counter<T>> make_counter(const std::string& name, const std::string& description,
                                         const std::string& unit, bool with_rate = true);

template <>
std::shared_ptr<counter<unsigned long long>> make_counter(const std::string& name, const std::string& description,
                                                          const std::string& unit, bool with_rate);

}  // namespace telemetry
