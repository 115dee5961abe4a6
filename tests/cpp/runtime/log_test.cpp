#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <mutex>
#include <thread>

#include "runtime/base/log.hpp"

namespace {

struct record {
    std::uint8_t level;
    std::string logger;
    std::string message;
    bool operator==(const record&) const = default;
};

class recording_sink : public base::logger_adapter {
public:
    explicit recording_sink(std::string name) : name_(std::move(name)) {}
    std::string name() const override { return name_; }
    void log(std::uint8_t level, const std::string& logger, const std::string& message) override {
        std::lock_guard lock(mutex_);
        records_.push_back({level, logger, message});
    }
    std::vector<record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<record> records_;
};

// Every test starts and ends without a sink list.
class log_test : public ::testing::Test {
protected:
    void SetUp() override { base::deinitialize_logging(); }
    void TearDown() override { base::deinitialize_logging(); }
};

TEST_F(log_test, records_reach_every_sink_in_order) {
    auto python = std::make_shared<recording_sink>("python");
    auto telemetry = std::make_shared<recording_sink>("telemetry");
    base::initialize_logging(python);
    base::add_logger_adapter(telemetry);
    base::log_message(base::log_level::warning, base::loggers::storage_s3, "retry {} of {}", 2, 5);
    base::log_error(base::loggers::velari, "broken");
    const std::vector<record> expected = {{2, "velari.storage.s3", "retry 2 of 5"}, {3, "velari", "broken"}};
    EXPECT_EQ(python->records(), expected);
    EXPECT_EQ(telemetry->records(), expected);
}

TEST_F(log_test, initialisation_is_once_until_teardown) {
    auto first = std::make_shared<recording_sink>("python");
    auto second = std::make_shared<recording_sink>("python");
    base::initialize_logging(first);
    base::initialize_logging(second);
    base::log_message(base::log_level::info, base::loggers::velari, "one");
    EXPECT_EQ(first->records().size(), 1u);
    EXPECT_TRUE(second->records().empty());

    base::deinitialize_logging();
    EXPECT_FALSE(base::logging_initialized());
    base::log_message(base::log_level::info, base::loggers::velari, "dropped {}", 1);
    base::add_logger_adapter(second);  // no list: nothing to add to
    base::initialize_logging(second);
    base::log_message(base::log_level::info, base::loggers::velari, "two");
    EXPECT_EQ(first->records().size(), 1u);
    ASSERT_EQ(second->records().size(), 1u);
    EXPECT_EQ(second->records()[0].message, "two");
}

TEST_F(log_test, remove_by_name_keeps_the_others) {
    auto python = std::make_shared<recording_sink>("python");
    auto t1 = std::make_shared<recording_sink>("telemetry");
    auto t2 = std::make_shared<recording_sink>("telemetry");
    auto other = std::make_shared<recording_sink>("telemetry2");
    base::initialize_logging(python);
    base::add_logger_adapter(t1);
    base::add_logger_adapter(other);
    base::add_logger_adapter(t2);
    base::remove_logger_adapters("telemetry");
    base::log_message(base::log_level::debug, base::loggers::velari, "x");
    EXPECT_EQ(python->records().size(), 1u);
    EXPECT_EQ(other->records().size(), 1u);
    EXPECT_TRUE(t1->records().empty());
    EXPECT_TRUE(t2->records().empty());
}

TEST_F(log_test, formatting_errors_reach_the_caller_before_any_sink) {
    auto sink = std::make_shared<recording_sink>("python");
    base::initialize_logging(sink);
    EXPECT_THROW(base::vlog_message(base::log_level::info, base::loggers::velari, "{} {}", fmt::make_format_args(1)),
                 fmt::format_error);
    EXPECT_TRUE(sink->records().empty());
    // Long messages are not cut at the inline buffer.
    const std::string long_text(2000, 'x');
    base::log_message(base::log_level::info, base::loggers::velari, "{}", long_text);
    EXPECT_EQ(sink->records().at(0).message, long_text);
}

TEST_F(log_test, span_logs_start_and_one_end) {
    auto sink = std::make_shared<recording_sink>("python");
    base::initialize_logging(sink);
    {
        auto span = base::make_logging_span(base::loggers::vyn, "Loading");
        span->finish();
        span->end();
    }
    const auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (record{0, "velari.vyn", "Loading... START"}));
    EXPECT_EQ(records[1].level, 0);
    EXPECT_EQ(records[1].logger, "velari.vyn");
    EXPECT_TRUE(records[1].message.starts_with("Loading... DONE in "));
    EXPECT_TRUE(records[1].message.ends_with("ms"));
    { base::logging_span_holder dropped(base::loggers::velari, "Dropped"); }
    EXPECT_EQ(sink->records().size(), 4u);
    EXPECT_TRUE(sink->records()[3].message.starts_with("Dropped... DONE in "));
}

// Changing the sink list while other threads log must neither crash nor lose the list's sinks
// mid-record (run under ThreadSanitizer in CI).
TEST_F(log_test, sink_list_changes_while_threads_log) {
    auto python = std::make_shared<recording_sink>("python");
    base::initialize_logging(python);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 4; ++t) {
        loggers.emplace_back([&stop, t] {
            while (!stop.load()) {
                base::log_message(base::log_level::debug, base::loggers::async, "worker {}", t);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        base::add_logger_adapter(std::make_shared<recording_sink>("telemetry"));
        base::remove_logger_adapters("telemetry");
        if (round % 20 == 0) {
            base::deinitialize_logging();
            base::initialize_logging(python);
        }
    }
    stop = true;
    for (auto& thread : loggers) {
        thread.join();
    }
    for (const auto& r : python->records()) {
        ASSERT_TRUE(r.message.starts_with("worker "));
    }
}

struct key_values_case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string expected;
};

TEST(format_key_values, aligns_names_by_characters) {
    const key_values_case cases[] = {
        {{}, ""},
        {{{"rows", "10"}, {"columns", "3"}}, "  rows   : 10\n  columns: 3\n"},
        // Two-byte letters count once: "café" is four characters wide.
        {{{"café", "1"}, {"abcde", "2"}}, "  café : 1\n  abcde: 2\n"},
        {{{"日本", "1"}, {"abc", "2"}}, "  日本 : 1\n  abc: 2\n"},
        // An invalid byte and a NUL byte count as one character each.
        {{{std::string("a\xff") + "b", "1"}, {"abcd", "2"}}, std::string("  a\xff") + "b : 1\n  abcd: 2\n"},
        {{{std::string("a\0b", 3), "1"}, {"ab", "2"}}, std::string("  a\0b: 1\n", 9) + "  ab : 2\n"},
        {{{"", "x"}}, "  : x\n"},
    };
    const std::string locale_before = std::setlocale(LC_ALL, nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(base::format_key_values(c.pairs), c.expected);
    }
    // Measuring names never switches the process locale, which other threads and the host share.
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale_before);
}

}  // namespace
