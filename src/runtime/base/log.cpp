#include "runtime/base/log.hpp"

#include <mutex>

#include "runtime/base/utf8.hpp"

namespace base {

namespace {

using sink_list = std::vector<std::shared_ptr<logger_adapter>>;

// Every change builds a new list and swaps the pointer, so a record being handed out keeps the list
// (and its sinks) it started with alive, and no sink is called under a lock. The pointer is swapped
// and copied under its own mutex, held only for that copy.
class log_state {
public:
    std::shared_ptr<const sink_list> load() const {
        std::lock_guard lock(pointer_mutex_);
        return sinks_;
    }
    std::shared_ptr<const sink_list> exchange(std::shared_ptr<const sink_list> next) {
        std::lock_guard lock(pointer_mutex_);
        sinks_.swap(next);
        return next;
    }

    std::mutex change_mutex;  // serialises whole changes (read, copy, swap); loggers never take it

private:
    mutable std::mutex pointer_mutex_;
    std::shared_ptr<const sink_list> sinks_;
};

log_state& state() {
    // Never destroyed: threads may still log while the process exits.
    static log_state* const instance = new log_state();
    return *instance;
}

}  // namespace

logger_adapter::~logger_adapter() = default;

void initialize_logging(std::shared_ptr<logger_adapter> sink) {
    auto& s = state();
    std::lock_guard lock(s.change_mutex);
    if (s.load()) {
        return;
    }
    auto list = std::make_shared<sink_list>();
    if (sink) {
        list->push_back(std::move(sink));
    }
    s.exchange(std::move(list));
}

void add_logger_adapter(std::shared_ptr<logger_adapter> sink) {
    auto& s = state();
    std::lock_guard lock(s.change_mutex);
    auto current = s.load();
    if (!current || !sink) {
        return;
    }
    auto list = std::make_shared<sink_list>(*current);
    list->push_back(std::move(sink));
    s.exchange(std::move(list));
}

void remove_logger_adapters(const std::string& name) {
    auto& s = state();
    std::lock_guard lock(s.change_mutex);
    auto current = s.load();
    if (!current) {
        return;
    }
    auto list = std::make_shared<sink_list>();
    for (const auto& sink : *current) {
        if (!logger_adapter_named(*sink, name)) {
            list->push_back(sink);
        }
    }
    s.exchange(std::move(list));
}

void deinitialize_logging() {
    auto& s = state();
    std::shared_ptr<const sink_list> dropped;
    {
        std::lock_guard lock(s.change_mutex);
        dropped = s.exchange(nullptr);
    }
    // The sinks are released here, outside the lock, unless a logging thread still holds the list.
}

bool logging_initialized() {
    return state().load() != nullptr;
}

bool logger_adapter_named(const logger_adapter& sink, std::string_view name) {
    return sink.name() == name;
}

void log_text(log_level level, const std::string& logger_name, const std::string& message) {
    const auto sinks = state().load();
    if (!sinks) {
        return;
    }
    for (const auto& sink : *sinks) {
        sink->log(static_cast<std::uint8_t>(level), logger_name, message);
    }
}

void vlog_message(log_level level, const std::string& logger_name, fmt::string_view format, fmt::format_args args) {
    fmt::basic_memory_buffer<char, 500> buffer;
    fmt::vformat_to(fmt::appender(buffer), format, args);
    log_text(level, logger_name, fmt::to_string(buffer));
}

logging_span_holder::logging_span_holder(std::string logger_name, std::string label)
    : logger_name_(std::move(logger_name)), label_(std::move(label)), start_(std::chrono::steady_clock::now()) {
    log_message(log_level::debug, logger_name_, "{}... START", label_);
}

// Sinks must not throw on debug records: an error escaping here ends the process.
logging_span_holder::~logging_span_holder() {
    finish();
}

std::chrono::milliseconds logging_span_holder::elapsed_() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
}

void logging_span_holder::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    log_message(log_level::debug, logger_name_, "{}... DONE in {}ms", label_, elapsed_().count());
}

std::unique_ptr<logging_span_holder> make_logging_span(const std::string& logger_name, const std::string& label) {
    return std::make_unique<logging_span_holder>(logger_name, label);
}

std::string format_key_values(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::size_t width = 0;
    for (const auto& [name, value] : pairs) {
        width = std::max(width, utf8_length(name));
    }
    std::string out;
    for (const auto& [name, value] : pairs) {
        out += "  ";
        out += name;
        out.append(width - utf8_length(name), ' ');
        out += ": ";
        out += value;
        out += '\n';
    }
    return out;
}

}  // namespace base
