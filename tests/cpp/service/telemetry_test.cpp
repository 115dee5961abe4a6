#include "service/telemetry/telemetry.hpp"

#include "hosted_peer.hpp"

#include <cstdlib>

namespace {

using velari_test::header_values;
using velari_test::scripted_reply;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

// Each test leaves telemetry off and unconfigured.
struct telemetry_off {
    telemetry_off() { velari_test::service_log(); }
    ~telemetry_off() {
        telemetry::endpoint_provider::instance().set_api_key("");
        telemetry::endpoint_provider::instance().set_endpoint("");
    }
};

std::vector<qen::json> requests_to(std::vector<qen::json>& all, const std::string& path) {
    std::vector<qen::json> out;
    for (const auto& r : all) {
        if (r.get("path").as_string() == path) {
            out.push_back(r);
        }
    }
    return out;
}

TEST(telemetry, stays_off_without_an_http_endpoint) {
    VELARI_REQUIRE_HOSTED(fake);
    telemetry_off guard;
    auto& log = velari_test::service_log();
    const std::string port = fake.url().substr(std::string("http://").size());
    for (const std::string& endpoint : {std::string(), "ftp://" + port, "HTTP://" + port}) {
        SCOPED_TRACE(endpoint);
        telemetry::endpoint_provider::instance().set_endpoint(endpoint);
        EXPECT_FALSE(telemetry::initialized());
        log.take();
        EXPECT_EQ(telemetry::start_span("label", "name", {}), nullptr);
        EXPECT_TRUE(log.take().empty());
    }
    EXPECT_TRUE(fake.requests().empty());
}

TEST(telemetry, the_validation_request_decides) {
    VELARI_REQUIRE_HOSTED(fake);
    telemetry_off guard;
    auto& config = telemetry::endpoint_provider::instance();
    config.set_api_key("otel-key");
    const std::pair<int, bool> cases[] = {{200, true}, {415, true}, {422, true}, {401, false}, {404, false}, {500, false}};
    for (const auto& [status, on] : cases) {
        SCOPED_TRACE(status);
        fake.script({{status, "{}"}});
        config.set_endpoint(fake.url());  // "/" is appended
        EXPECT_EQ(config.endpoint(), fake.url() + "/");
        EXPECT_EQ(telemetry::initialized(), on);
        config.set_endpoint("");
        const auto sent = fake.requests();
        ASSERT_EQ(sent.size(), 1u);  // nothing was queued, so nothing but the validation
        EXPECT_EQ(sent[0].get("method").as_string(), "POST");
        EXPECT_EQ(sent[0].get("path").as_string(), "/v1/traces");
        EXPECT_EQ(header_values(sent[0], "authorization"), std::vector<std::string>{"otel-key"});
        EXPECT_EQ(header_values(sent[0], "content-type"), std::vector<std::string>{"application/json"});
        EXPECT_EQ(qen::json::parse(sent[0].get("body").as_string()).serialize(),
                  R"({"resourceSpans":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":)"
                  R"("validation-check"}}]},"scopeSpans":[{"scope":{"name":"validator"},"spans":[{}]}]}]})");
    }
    // No receiver at all: off, and the caller carries on.
    config.set_endpoint("http://127.0.0.1:" + std::to_string(velari_test::free_loopback_port()));
    EXPECT_FALSE(telemetry::initialized());
}

TEST(telemetry, exports_spans_logs_and_metrics_and_flushes_on_shutdown) {
    VELARI_REQUIRE_HOSTED(fake);
    telemetry_off guard;
    auto& config = telemetry::endpoint_provider::instance();
    config.set_api_key("otel-key");
    // Exports carry the environment's headers, but the key replaces any "Authorization" among them.
    ::setenv("OTEL_EXPORTER_OTLP_HEADERS", "authorization=Basic%20zzz,x-team=ml", 1);
    config.set_endpoint(fake.url() + "/");
    ASSERT_TRUE(telemetry::initialized());
    // A restart never leaves two sinks: the record below is exported once.
    config.set_endpoint(fake.url() + "/");
    ::unsetenv("OTEL_EXPORTER_OTLP_HEADERS");
    ASSERT_TRUE(telemetry::initialized());

    const auto queries = telemetry::make_counter<unsigned long long>("vyn.queries", "Number of VYN queries executed",
                                                                     "queries");
    queries->add(1);
    queries->add(2);
    std::string outer_id;
    {
        auto outer = telemetry::start_span("outer label", "vyn.query", {{"query", "select *"}, {"b", "2"}});
        ASSERT_NE(outer, nullptr);
        auto inner = telemetry::start_span("inner", "inner", {});
        inner->end();
        inner->end();  // once only
        inner.reset();
        auto after = telemetry::start_span("after", "after", {});
        after.reset();
    }
    base::log_message(base::log_level::warning, base::loggers::velari, "exported {}", "once");
    telemetry::shutdown();
    EXPECT_FALSE(telemetry::initialized());
    base::log_message(base::log_level::warning, base::loggers::velari, "after shutdown");

    auto sent = fake.requests();
    for (const auto& r : sent) {
        EXPECT_EQ(header_values(r, "authorization"), std::vector<std::string>{"otel-key"});
    }
    for (const auto& r : sent) {
        const bool validation = r.get("body").as_string().find("validation-check") != std::string::npos;
        EXPECT_EQ(header_values(r, "x-team"), validation ? std::vector<std::string>{} : std::vector<std::string>{"ml"});
    }
    std::map<std::string, qen::json> spans;
    for (const auto& r : requests_to(sent, "/v1/traces")) {
        const auto body = qen::json::parse(r.get("body").as_string());
        const auto list = body.get("resourceSpans").at(0).get("scopeSpans").at(0).get("spans");
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list.at(i).contains("name")) {
                continue;  // the validation request's empty span
            }
            spans.emplace(std::string(list.at(i).get("name").as_string()), qen::json(list.at(i)));
        }
        const auto attributes = body.get("resourceSpans").at(0).get("resource").get("attributes");
        if (attributes.size() > 1) {
            EXPECT_EQ(attributes.serialize().find("validation"), std::string::npos);
            EXPECT_NE(attributes.serialize().find(R"({"key":"service.name","value":{"stringValue":"velari"}})"),
                      std::string::npos);
        }
    }
    ASSERT_EQ(spans.size(), 3u);
    const auto& outer = spans.at("vyn.query");
    EXPECT_FALSE(outer.contains("parentSpanId"));
    for (const char* child : {"inner", "after"}) {
        EXPECT_EQ(spans.at(child).get("parentSpanId").as_string(), outer.get("spanId").as_string()) << child;
        EXPECT_EQ(spans.at(child).get("traceId").as_string(), outer.get("traceId").as_string()) << child;
    }
    EXPECT_EQ(outer.get("attributes").serialize(),
              R"([{"key":"b","value":{"stringValue":"2"}},{"key":"query","value":{"stringValue":"select *"}}])");

    int exported = 0;
    for (const auto& r : requests_to(sent, "/v1/logs")) {
        const auto body = qen::json::parse(r.get("body").as_string());
        const auto scopes = body.get("resourceLogs").at(0).get("scopeLogs");
        for (std::size_t i = 0; i < scopes.size(); ++i) {
            const auto records = scopes.at(i).get("logRecords");
            for (std::size_t j = 0; j < records.size(); ++j) {
                const auto record = records.at(j);
                EXPECT_NE(record.get("body").get("stringValue").as_string(), "after shutdown");
                if (record.get("body").get("stringValue").as_string() == "exported once") {
                    ++exported;
                    EXPECT_EQ(scopes.at(i).get("scope").get("name").as_string(), "velari");
                    EXPECT_EQ(record.get("severityNumber").as_int64(), 13);
                    EXPECT_EQ(record.get("attributes").serialize(),
                              R"([{"key":"service.name","value":{"stringValue":"velari"}},)"
                              R"({"key":"service.version","value":{"stringValue":"4.2.6"}}])");
                }
            }
        }
    }
    EXPECT_EQ(exported, 1);

    const auto metrics = requests_to(sent, "/v1/metrics");
    ASSERT_FALSE(metrics.empty());
    const auto last = qen::json::parse(metrics.back().get("body").as_string());
    const auto list = last.get("resourceMetrics").at(0).get("scopeMetrics").at(0).get("metrics");
    std::map<std::string, qen::json> by_name;
    for (std::size_t i = 0; i < list.size(); ++i) {
        by_name.emplace(std::string(list.at(i).get("name").as_string()), qen::json(list.at(i)));
    }
    const auto& total = by_name.at("vyn.queries.total");
    EXPECT_EQ(total.get("sum").get("dataPoints").at(0).get("asInt").as_string(), "3");
    EXPECT_TRUE(total.get("sum").get("isMonotonic").as_bool());
    EXPECT_EQ(total.get("unit").as_string(), "queries");
    const auto& rate = by_name.at("vyn.queries.rate");
    EXPECT_EQ(rate.get("description").as_string(), "Number of VYN queries executed (rate)");
    EXPECT_EQ(rate.get("unit").as_string(), "queries/s");
    EXPECT_TRUE(rate.get("gauge").get("dataPoints").at(0).get("asDouble").is_number());
}

TEST(telemetry, counter_rate_is_per_second_since_the_last_reading) {
    telemetry::counter<unsigned long long> c("c", "d", "u");
    const auto start = std::chrono::steady_clock::now();
    c.rate(start);
    for (int i = 0; i < 10; ++i) {
        c.add(1);
    }
    EXPECT_DOUBLE_EQ(c.rate(start + std::chrono::milliseconds(5000)), 2.0);
    EXPECT_DOUBLE_EQ(c.rate(start + std::chrono::milliseconds(6000)), 0.0);
    c.add(4);
    EXPECT_DOUBLE_EQ(c.rate(start + std::chrono::milliseconds(6000)), 0.0);  // same millisecond
    EXPECT_EQ(c.total(), 14u);
}

TEST(telemetry, resource_attributes_merge_the_environment) {
    ::setenv("OTEL_RESOURCE_ATTRIBUTES", "team=ml, service.name=other,x=a%20b,broken", 1);
    const auto attributes = telemetry::resource_attributes();
    ::unsetenv("OTEL_RESOURCE_ATTRIBUTES");
    EXPECT_EQ(attributes.at("team"), "ml");
    EXPECT_EQ(attributes.at("x"), "a b");
    EXPECT_EQ(attributes.at("service.name"), "velari");
    EXPECT_EQ(attributes.at("service.version"), "4.2.6");
    EXPECT_EQ(attributes.size(), 5u);
    EXPECT_EQ(attributes.at("service.instance.id"), telemetry::resource_attributes().at("service.instance.id"));
    EXPECT_EQ(attributes.at("service.instance.id").size(), 36u);
}

}  // namespace
