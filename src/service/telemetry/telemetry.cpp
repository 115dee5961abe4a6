#include "service/telemetry/telemetry.hpp"

#include "runtime/base/system.hpp"
#include "runtime/qen/json.hpp"
#include "storage/http/transfer.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace telemetry {

namespace {

constexpr std::size_t max_queue = 2048;
constexpr std::size_t max_batch = 512;
constexpr auto schedule_delay = std::chrono::milliseconds(5000);
constexpr auto metric_interval = std::chrono::milliseconds(5000);
constexpr auto metric_timeout = std::chrono::milliseconds(500);
constexpr auto export_timeout = std::chrono::milliseconds(10000);

std::uint64_t unix_nano_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

std::string random_hex(std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    auto& engine = base::random_engine();
    for (std::size_t i = 0; i < bytes; ++i) {
        const auto byte = static_cast<unsigned>(engine() & 0xFFU);
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0xFU]);
    }
    return out;
}

qen::json string_value(const std::string& text) {
    auto value = qen::json::object();
    value["stringValue"] = text;
    return value;
}

qen::json key_values(const std::map<std::string, std::string>& attributes) {
    auto list = qen::json::array();
    for (const auto& [key, text] : attributes) {
        auto item = qen::json::object();
        item["key"] = key;
        item["value"] = string_value(text);
        list.push_back(std::move(item));
    }
    return list;
}

int from_hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && from_hex(text[i + 1]) >= 0 && from_hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(from_hex(text[i + 1]) * 16 + from_hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

struct span_record {
    std::string trace_id;
    std::string span_id;
    std::string parent_id;
    std::string name;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::map<std::string, std::string> attributes;
};

struct log_record {
    std::uint64_t time = 0;
    std::optional<int> severity;
    std::string logger;
    std::string message;
};

// The instruments exported with every metrics request.
struct metric_registry {
    std::mutex mutex;
    std::map<std::string, std::pair<std::shared_ptr<counter<unsigned long long>>, bool>> counters;
};

metric_registry& metrics() {
    static auto* registry = new metric_registry();  // lives until exit, used by exporter threads
    return *registry;
}

// The extra export headers of OTEL_EXPORTER_OTLP_HEADERS ("name=value,..."); a non-empty API key
// replaces every "Authorization" among them.
http::header_map export_headers(const std::string& api_key) {
    http::header_map headers;
    if (const char* text = std::getenv("OTEL_EXPORTER_OTLP_HEADERS"); text != nullptr) {
        std::string_view rest(text);
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const auto equals = item.find('=');
            if (equals != std::string_view::npos && !trim(item.substr(0, equals)).empty()) {
                headers.emplace(trim(item.substr(0, equals)), percent_decode(trim(item.substr(equals + 1))));
            }
        }
    }
    if (!api_key.empty()) {
        headers.erase("Authorization");
        headers.emplace("Authorization", api_key);
    }
    headers.erase("Content-Type");
    headers.emplace("Content-Type", "application/json");
    return headers;
}

// One telemetry session: the receiver's URLs, the queues and the thread that exports them.
class exporter {
public:
    exporter(std::string endpoint, std::string api_key)
        : endpoint_(std::move(endpoint)),
          api_key_(std::move(api_key)),
          ca_file_(base::find_ca_bundle()),
          export_headers_(export_headers(api_key_)) {
        resource_ = qen::json::object();
        resource_["attributes"] = key_values(resource_attributes());
        next_metrics_ = std::chrono::steady_clock::now() + metric_interval;
        worker_ = std::thread([this] { run_(); });
    }

    ~exporter() { stop(); }

    void add_span(span_record span) { push_(spans_, std::move(span)); }
    void add_log(log_record record) { push_(logs_, std::move(record)); }

    // Export everything still queued, once more the metrics, and end the thread.
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    // The validation request: only the key and the content type.
    http::reply validate(const std::string& body) const {
        http::header_map headers{{"Content-Type", "application/json"}};
        if (!api_key_.empty()) {
            headers.emplace("Authorization", api_key_);
        }
        return post_("v1/traces", body, export_timeout, std::move(headers));
    }

private:
    void post(const std::string& path, const std::string& body, std::chrono::milliseconds timeout) const {
        post_(path, body, timeout, export_headers_);
    }

    http::reply post_(const std::string& path, const std::string& body, std::chrono::milliseconds timeout,
                      http::header_map headers) const {
        http::transfer t;
        t.verb = http::method::post;
        t.url = endpoint_ + path;
        t.body = body;
        t.headers = std::move(headers);
        t.tls.ca_file = ca_file_;
        t.timeout = timeout;
        t.follow_redirects = false;
        return http::perform(t);
    }

    template <class T>
    void push_(std::deque<T>& queue, T item) {
        bool full_batch = false;
        {
            const std::lock_guard lock(mutex_);
            if (stopping_ || queue.size() >= max_queue) {
                return;  // a full queue drops, as a bounded batch processor does
            }
            queue.push_back(std::move(item));
            full_batch = queue.size() >= max_batch;
        }
        if (full_batch) {
            wake_.notify_all();
        }
    }

    template <class T>
    std::vector<T> take_batch_(std::deque<T>& queue) {
        std::vector<T> batch;
        while (!queue.empty() && batch.size() < max_batch) {
            batch.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        return batch;
    }

    void run_() {
        std::unique_lock lock(mutex_);
        auto next_batch = std::chrono::steady_clock::now() + schedule_delay;
        while (true) {
            wake_.wait_until(lock, std::min(next_batch, next_metrics_), [this] {
                return stopping_ || spans_.size() >= max_batch || logs_.size() >= max_batch;
            });
            const bool stopping = stopping_;
            const auto now = std::chrono::steady_clock::now();
            const bool batch_due = stopping || now >= next_batch || spans_.size() >= max_batch ||
                                   logs_.size() >= max_batch;
            if (batch_due) {
                do {
                    auto spans = take_batch_(spans_);
                    auto logs = take_batch_(logs_);
                    lock.unlock();
                    export_spans_(spans);
                    export_logs_(logs);
                    lock.lock();
                } while (stopping && (!spans_.empty() || !logs_.empty()));
                next_batch = std::chrono::steady_clock::now() + schedule_delay;
            }
            if (stopping || now >= next_metrics_) {
                lock.unlock();
                export_metrics_();
                lock.lock();
                next_metrics_ = std::chrono::steady_clock::now() + metric_interval;
            }
            if (stopping) {
                return;
            }
        }
    }

    qen::json scope_(const std::string& name) const {
        auto scope = qen::json::object();
        scope["name"] = name;
        return scope;
    }

    // One scope's entry of an export body: {"scope": {"name": ...}, "<items_key>": items}.
    qen::json scope_entry_(const std::string& name, const char* items_key, qen::json items) const {
        auto entry = qen::json::object();
        entry["scope"] = scope_(name);
        entry[items_key] = std::move(items);
        return entry;
    }

    // An export body for one signal ("Spans", "Logs", "Metrics"): the process's one resource
    // with its scope entries, {"resource<Kind>": [{"resource": ..., "scope<Kind>": scopes}]}.
    std::string body_(const std::string& kind, qen::json scopes) const {
        auto resource_entry = qen::json::object();
        resource_entry["resource"] = resource_;
        resource_entry["scope" + kind] = std::move(scopes);
        auto resources = qen::json::array();
        resources.push_back(std::move(resource_entry));
        auto body = qen::json::object();
        body["resource" + kind] = std::move(resources);
        return body.serialize();
    }

    void export_spans_(const std::vector<span_record>& spans) const {
        if (spans.empty()) {
            return;
        }
        auto list = qen::json::array();
        for (const auto& s : spans) {
            auto item = qen::json::object();
            item["traceId"] = s.trace_id;
            item["spanId"] = s.span_id;
            if (!s.parent_id.empty()) {
                item["parentSpanId"] = s.parent_id;
            }
            item["name"] = s.name;
            item["kind"] = 1;
            item["startTimeUnixNano"] = std::to_string(s.start);
            item["endTimeUnixNano"] = std::to_string(s.end);
            item["attributes"] = key_values(s.attributes);
            list.push_back(std::move(item));
        }
        auto scopes = qen::json::array();
        scopes.push_back(scope_entry_(std::string(service_name), "spans", std::move(list)));
        post("v1/traces", body_("Spans", std::move(scopes)), export_timeout);
    }

    void export_logs_(const std::vector<log_record>& logs) const {
        if (logs.empty()) {
            return;
        }
        // One scope per engine logger name, in order of first appearance.
        std::vector<std::pair<std::string, qen::json>> scopes;
        for (const auto& r : logs) {
            auto it = std::find_if(scopes.begin(), scopes.end(), [&](const auto& s) { return s.first == r.logger; });
            if (it == scopes.end()) {
                scopes.emplace_back(r.logger, qen::json::array());
                it = scopes.end() - 1;
            }
            auto item = qen::json::object();
            item["timeUnixNano"] = std::to_string(r.time);
            if (r.severity) {
                item["severityNumber"] = *r.severity;
            }
            item["body"] = string_value(r.message);
            item["attributes"] = key_values({{"service.name", std::string(service_name)},
                                             {"service.version", std::string(service_version)}});
            it->second.push_back(std::move(item));
        }
        auto scope_logs = qen::json::array();
        for (auto& [logger, records] : scopes) {
            scope_logs.push_back(scope_entry_(logger, "logRecords", std::move(records)));
        }
        post("v1/logs", body_("Logs", std::move(scope_logs)), export_timeout);
    }

    void export_metrics_() const {
        std::vector<std::pair<std::shared_ptr<counter<unsigned long long>>, bool>> counters;
        {
            auto& registry = metrics();
            const std::lock_guard lock(registry.mutex);
            for (const auto& [name, entry] : registry.counters) {
                counters.push_back(entry);
            }
        }
        if (counters.empty()) {
            return;
        }
        const std::string now = std::to_string(unix_nano_now());
        auto list = qen::json::array();
        for (const auto& [c, with_rate] : counters) {
            auto point = qen::json::object();
            point["startTimeUnixNano"] = std::to_string(c->start_unix_nano());
            point["timeUnixNano"] = now;
            point["asInt"] = std::to_string(c->total());
            auto sum = qen::json::object();
            sum["dataPoints"] = qen::json::array();
            sum["dataPoints"].push_back(std::move(point));
            sum["aggregationTemporality"] = 2;  // cumulative
            sum["isMonotonic"] = true;
            auto metric = qen::json::object();
            metric["name"] = c->name() + ".total";
            metric["description"] = c->description();
            metric["unit"] = c->unit();
            metric["sum"] = std::move(sum);
            list.push_back(std::move(metric));
            if (with_rate) {
                auto rate_point = qen::json::object();
                rate_point["timeUnixNano"] = now;
                rate_point["asDouble"] = c->rate();
                auto gauge = qen::json::object();
                gauge["dataPoints"] = qen::json::array();
                gauge["dataPoints"].push_back(std::move(rate_point));
                auto rate = qen::json::object();
                rate["name"] = c->name() + ".rate";
                rate["description"] = c->description() + " (rate)";
                rate["unit"] = c->unit() + "/s";
                rate["gauge"] = std::move(gauge);
                list.push_back(std::move(rate));
            }
        }
        auto scopes = qen::json::array();
        scopes.push_back(scope_entry_(std::string(service_name), "metrics", std::move(list)));
        post("v1/metrics", body_("Metrics", std::move(scopes)), metric_timeout);
    }

    std::string endpoint_;
    std::string api_key_;
    std::string ca_file_;
    http::header_map export_headers_;
    qen::json resource_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::deque<span_record> spans_;
    std::deque<log_record> logs_;
    std::chrono::steady_clock::time_point next_metrics_;
    std::thread worker_;
};

struct session_state {
    std::mutex mutex;  // serialises set-up and shutdown
    std::atomic<bool> on{false};
    std::mutex exporter_mutex;
    std::shared_ptr<exporter> current;
};

session_state& session() {
    static auto* state = new session_state();  // read by logging threads until exit
    return *state;
}

std::shared_ptr<exporter> current_exporter() {
    auto& s = session();
    const std::lock_guard lock(s.exporter_mutex);
    return s.current;
}

std::string validation_body() {
    auto attribute = qen::json::object();
    attribute["key"] = "service.name";
    attribute["value"] = string_value("validation-check");
    auto resource = qen::json::object();
    resource["attributes"] = qen::json::array();
    resource["attributes"].push_back(std::move(attribute));
    auto scope_spans = qen::json::object();
    scope_spans["scope"] = qen::json::object();
    scope_spans["scope"]["name"] = "validator";
    scope_spans["spans"] = qen::json::array();
    scope_spans["spans"].push_back(qen::json::object());
    auto entry = qen::json::object();
    entry["resource"] = std::move(resource);
    entry["scopeSpans"] = qen::json::array();
    entry["scopeSpans"].push_back(std::move(scope_spans));
    auto body = qen::json::object();
    body["resourceSpans"] = qen::json::array();
    body["resourceSpans"].push_back(std::move(entry));
    return body.serialize();
}

bool accepted(const http::reply& reply) {
    return reply.completed() && ((reply.status >= 200 && reply.status < 300) || reply.status == 415 ||
                                 reply.status == 422);
}

// The spans open on this thread, innermost last; entries ended elsewhere are skipped.
struct span_state {
    span_record record;
    std::atomic<bool> ended{false};
};

thread_local std::vector<std::shared_ptr<span_state>> active_spans;

void drop_ended_spans() {
    while (!active_spans.empty() && active_spans.back()->ended.load()) {
        active_spans.pop_back();
    }
}

class span_holder_impl final : public span_holder {
public:
    span_holder_impl(std::string label, std::shared_ptr<exporter> target, std::shared_ptr<span_state> state)
        : span_holder(base::loggers::velari, std::move(label)), exporter_(std::move(target)), state_(std::move(state)) {}

    ~span_holder_impl() override { end_span_(); }

    // Ends the trace span only; the log span's line is written at destruction.
    void finish() override { end_span_(); }

private:
    void end_span_() {
        if (!state_) {
            return;
        }
        state_->record.end = unix_nano_now();
        state_->ended.store(true);
        drop_ended_spans();
        exporter_->add_span(state_->record);
        state_.reset();
    }

    std::shared_ptr<exporter> exporter_;
    std::shared_ptr<span_state> state_;
};

}  // namespace

endpoint_provider& endpoint_provider::instance() {
    static endpoint_provider provider;
    return provider;
}

std::string endpoint_provider::endpoint() const {
    const std::lock_guard lock(mutex_);
    return endpoint_;
}

std::string endpoint_provider::api_key() const {
    const std::lock_guard lock(mutex_);
    return api_key_;
}

void endpoint_provider::set_endpoint(std::string endpoint) {
    if (!endpoint.empty() && endpoint.back() != '/') {
        endpoint.push_back('/');
    }
    {
        const std::lock_guard lock(mutex_);
        endpoint_ = std::move(endpoint);
    }
    shutdown();
    initialize();
}

void endpoint_provider::set_api_key(std::string api_key) {
    {
        const std::lock_guard lock(mutex_);
        api_key_ = std::move(api_key);
    }
    shutdown();
    initialize();
}

std::map<std::string, std::string> resource_attributes() {
    static const std::string instance_id = base::generate_uuid();
    std::map<std::string, std::string> attributes;
    if (const char* text = std::getenv("OTEL_RESOURCE_ATTRIBUTES"); text != nullptr) {
        std::string_view rest(text);
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            const auto equals = item.find('=');
            if (equals == std::string_view::npos) {
                continue;
            }
            std::string key = trim(item.substr(0, equals));
            if (!key.empty()) {
                attributes[key] = percent_decode(trim(item.substr(equals + 1)));
            }
        }
    }
    attributes["service.name"] = std::string(service_name);
    attributes["service.version"] = std::string(service_version);
    attributes["service.instance.id"] = instance_id;
    return attributes;
}

bool initialized() noexcept { return session().on.load(); }

void initialize() {
    auto& s = session();
    const std::lock_guard lock(s.mutex);
    if (s.on.load() || !base::logging_initialized()) {
        return;
    }
    const auto& config = endpoint_provider::instance();
    const std::string endpoint = config.endpoint();
    const std::string traces = endpoint + "v1/traces";
    if (traces.compare(0, 4, "http") != 0) {
        return;
    }
    auto fresh = std::make_shared<exporter>(endpoint, config.api_key());
    http::reply answer;
    try {
        answer = fresh->validate(validation_body());
    } catch (...) {
        answer = {};
    }
    if (!accepted(answer)) {
        fresh->stop();
        return;
    }
    {
        const std::lock_guard exporter_lock(s.exporter_mutex);
        s.current = std::move(fresh);
    }
    base::add_logger_adapter(std::make_shared<logger_adapter_telemetry>());
    s.on.store(true);
}

void shutdown() {
    auto& s = session();
    const std::lock_guard lock(s.mutex);
    if (!s.on.load() || !base::logging_initialized()) {
        return;
    }
    s.on.store(false);
    base::remove_logger_adapters("telemetry");
    std::shared_ptr<exporter> previous;
    {
        const std::lock_guard exporter_lock(s.exporter_mutex);
        previous = std::move(s.current);
    }
    if (previous) {
        previous->stop();
    }
}

void logger_adapter_telemetry::log(std::uint8_t level, const std::string& logger_name, const std::string& message) {
    static constexpr int severities[] = {5, 9, 13, 17};
    const auto target = current_exporter();
    if (!target) {
        return;
    }
    log_record record;
    record.time = unix_nano_now();
    if (level < 4) {
        record.severity = severities[level];
    }
    record.logger = logger_name;
    record.message = message;
    target->add_log(std::move(record));
}

std::unique_ptr<span_holder> start_span(std::string label, const std::string& name,
                                        const std::map<std::string, std::string>& attributes) {
    if (!initialized()) {
        return nullptr;
    }
    auto target = current_exporter();
    if (!target) {
        return nullptr;
    }
    drop_ended_spans();
    auto state = std::make_shared<span_state>();
    auto& record = state->record;
    if (active_spans.empty()) {
        record.trace_id = random_hex(16);
    } else {
        record.trace_id = active_spans.back()->record.trace_id;
        record.parent_id = active_spans.back()->record.span_id;
    }
    record.span_id = random_hex(8);
    record.name = name;
    record.start = unix_nano_now();
    record.attributes = attributes;
    active_spans.push_back(state);
    return std::make_unique<span_holder_impl>(std::move(label), std::move(target), std::move(state));
}

metric_holder::~metric_holder() = default;

counter<unsigned long long>::counter(std::string name, std::string description, std::string unit)
    : name_(std::move(name)),
      description_(std::move(description)),
      unit_(std::move(unit)),
      start_unix_nano_(unix_nano_now()),
      last_read_(std::chrono::steady_clock::now()) {}

void counter<unsigned long long>::add(unsigned long long value) {
    total_.fetch_add(value);
    const std::lock_guard lock(mutex_);
    pending_ += value;
}

double counter<unsigned long long>::rate(std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(mutex_);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_read_).count();
    const double result = elapsed <= 0 ? 0.0 : static_cast<double>(pending_) / static_cast<double>(elapsed) * 1000.0;
    last_read_ = now;
    pending_ = 0;
    return result;
}

template <>
std::shared_ptr<counter<unsigned long long>> make_counter(const std::string& name, const std::string& description,
                                                          const std::string& unit, bool with_rate) {
    auto made = std::make_shared<counter<unsigned long long>>(name, description, unit);
    auto& registry = metrics();
    const std::lock_guard lock(registry.mutex);
    registry.counters[name] = {made, with_rate};
    return made;
}

}  // namespace telemetry
