// How the S3 reader and writer meet failures, against a scripted endpoint (fake_s3.py) that
// counts requests: what is tried again, how often, and which storage error comes out.
#include <gtest/gtest.h>

#include <mutex>

#include "runtime/base/log.hpp"
#include "storage/errors.hpp"
#include "storage/http/transfer.hpp"
#include "storage/s3/s3_provider.hpp"
#include "storage/storage_runtime.hpp"
#include "s3_test_support.hpp"

namespace velari_test {
namespace {

const bool runtime_ready = (use_storage_runtime(), true);

}  // namespace

peer_environment* fake_s3() {
    static peer_environment* const environment = static_cast<peer_environment*>(::testing::AddGlobalTestEnvironment(
        new peer_environment(peer_options{"fake S3", {"python3", VELARI_S3_TEST_DIR "/fake_s3.py", "-p", "{port}"},
                                          std::chrono::seconds(30), ""})));
    return environment;
}

namespace {

[[maybe_unused]] const auto* const registered = fake_s3();

using storage::options_map;

options_map fake_options(const std::string& endpoint, const std::string& token = "") {
    return {{"aws_access_key_id", "AKIDFAKE"}, {"aws_secret_access_key", "secret"}, {"aws_session_token", token},
            {"endpoint_url", endpoint},        {"region_name", "us-east-1"}};
}

int requests_for(const std::string& endpoint, const std::string& path) {
    http::transfer transfer;
    transfer.url = endpoint + "/_count/" + path;
    return std::stoi(http::perform(transfer).body);
}

void reset(const std::string& endpoint) {
    http::transfer transfer;
    transfer.verb = http::method::post;
    transfer.url = endpoint + "/_reset";
    http::perform(transfer);
}

TEST(s3_failures, passing_failures_are_tried_again_and_final_ones_are_not) {
    VELARI_REQUIRE_PEER(fake_s3(), peer);
    reset(peer->endpoint());
    const auto reader = storage::s3_reader::create("bkt", fake_options(peer->endpoint()), nullptr);

    EXPECT_EQ(text_of(wait(reader->read("flaky-3/a", {0, 0}, {}))), "ok");
    EXPECT_EQ(requests_for(peer->endpoint(), "bkt/flaky-3/a"), 4);

    EXPECT_EQ(wait_error<storage::storage_other_error>(reader->read("down/a", {0, 0}, {})),
              "[S3] INTERNAL_FAILURE down/a We encountered an internal error. ");
    EXPECT_EQ(requests_for(peer->endpoint(), "bkt/down/a"), 7);

    // Client errors are answered once: a 400 does not pass by being sent again.
    EXPECT_EQ(wait_error<storage::storage_other_error>(reader->read("invalid/a", {0, 0}, {})),
              "[S3] UNKNOWN invalid/a Invalid Argument ");
    EXPECT_EQ(wait_error<storage::storage_access_denied>(reader->read("denied/a", {0, 0}, {})),
              "[S3] Access denied: denied/a Access Denied ");
    EXPECT_EQ(wait_error<storage::storage_key_not_found>(reader->read("missing/a", {0, 0}, {})),
              "[S3] Key not found:  missing/a The specified key does not exist. ");
    for (const char* key : {"bkt/invalid/a", "bkt/denied/a", "bkt/missing/a"}) {
        EXPECT_EQ(requests_for(peer->endpoint(), key), 1) << key;
    }

    // No usable credentials: final, and no request is sent.
    const auto nobody = storage::s3_reader::create(
        "bkt", {{"profile_name", "nobody"}, {"endpoint_url", peer->endpoint()}, {"region_name", "us-east-1"}}, nullptr);
    EXPECT_THROW(wait(nobody->read("nobody/a", {0, 0}, {})), storage::s3::credentials_unavailable);
    EXPECT_EQ(requests_for(peer->endpoint(), "bkt/nobody/a"), 0);

    const auto writer = storage::s3_writer::create("bkt", fake_options(peer->endpoint()), nullptr);
    EXPECT_EQ(wait_error<storage::storage_other_error>(writer->write("invalid/big", base::read_buffer::from_string(
                                                                                        std::string(1 << 20, 'x')))),
              "[S3] UNKNOWN invalid/big Invalid Argument ");
    EXPECT_EQ(requests_for(peer->endpoint(), "bkt/invalid/big"), 1);  // a large put is sent once
    EXPECT_EQ(wait_error<storage::storage_access_denied>(writer->remove("denied/x")),
              "[S3] Access denied: denied/x Access Denied ");
}

// Keeps the records of the S3 logger.
class s3_log : public base::logger_adapter {
public:
    std::string name() const override { return "s3-test"; }
    void log(std::uint8_t level, const std::string& logger_name, const std::string& message) override {
        std::lock_guard lock(mutex_);
        if (logger_name == "velari.storage.s3") lines_.push_back(fmt::format("{} {}", level, message));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST(s3_failures, each_kind_of_request_logs_its_retries) {
    VELARI_REQUIRE_PEER(fake_s3(), peer);
    reset(peer->endpoint());
    auto sink = std::make_shared<s3_log>();
    if (base::logging_initialized()) {
        base::add_logger_adapter(sink);
    } else {
        base::initialize_logging(sink);
    }
    const auto writer = storage::s3_writer::create("bkt", fake_options(peer->endpoint()), nullptr);
    const auto reader = writer->reader();
    sink->take();
    wait(reader->read("flaky-1/get", {0, 0}, {}));
    wait(reader->metadata("flaky-1/meta"));
    wait(reader->length("flaky-1/head"));
    wait(writer->write("flaky-1/put", bytes("x")));
    wait(writer->remove("flaky-1/delete"));
    EXPECT_EQ(sink->take(), (std::vector<std::string>{
                                "0 S3: Retryable failure for get() flaky-1/get",
                                "0 retryable failure for meta() flaky-1/meta",
                                "0 retryable failure for head() flaky-1/head",
                                "0 S3: Retryable failure for put() flaky-1/put",
                                "0 S3: Retryable failure for delete() flaky-1/delete",
                            }));
    base::remove_logger_adapters("s3-test");
}

TEST(s3_failures, only_a_missing_object_reads_as_absent) {
    VELARI_REQUIRE_PEER(fake_s3(), peer);
    reset(peer->endpoint());
    const auto reader = storage::s3_reader::create("bkt", fake_options(peer->endpoint()), nullptr);
    EXPECT_EQ(wait(reader->length("missing/a")), -1);
    EXPECT_FALSE(wait(reader->exists("missing/a")));
    EXPECT_EQ(wait(reader->length("present")), 2);
    // A refusal is not an absence: the caller must not conclude the key is free.
    EXPECT_EQ(wait_error<storage::storage_access_denied>(reader->length("denied/a")),
              "[S3] Access denied: denied/a HTTP status 403 ");  // HEAD replies carry no body
    EXPECT_THROW(wait(reader->exists("denied/a")), storage::storage_access_denied);
    EXPECT_THROW(wait(reader->length("down/a")), storage::storage_other_error);
}

TEST(s3_failures, a_page_cut_short_without_a_token_fails_the_listing) {
    VELARI_REQUIRE_PEER(fake_s3(), peer);
    // Asking again without a token would start over from the first page for ever.
    const auto reader = storage::s3_reader::create("truncated", fake_options(peer->endpoint()), nullptr);
    EXPECT_EQ(wait_error<storage::storage_other_error>(reader->list("p")),
              "[S3] Listing of p was cut short without a continuation token ");
}

TEST(s3_failures, an_expired_token_is_renewed_once_not_retried) {
    VELARI_REQUIRE_PEER(fake_s3(), peer);
    reset(peer->endpoint());
    auto options = fake_options(peer->endpoint(), "expired");
    options["expiration"] = "99999999999";  // announced far ahead: the service decides otherwise
    std::vector<std::string> modes;
    storage::credentials_provider renew = [&modes, endpoint = peer->endpoint()](const options_map&,
                                                                                 const std::string& mode) {
        modes.push_back(mode);
        auto fresh = fake_options(endpoint, "fresh");
        fresh["expiration"] = "99999999999";
        return async::make_fulfilled_promise(fresh);
    };
    const auto reader = storage::s3_reader::create("bkt", options, renew);
    EXPECT_EQ(text_of(wait(reader->read("a", {0, 0}, {}))), "ok");
    EXPECT_EQ(modes, std::vector<std::string>{"r"});
    EXPECT_EQ(requests_for(peer->endpoint(), "bkt/a"), 2);
    EXPECT_EQ(reader->options().at("aws_session_token"), "fresh");

    // Keys that cannot be renewed: the expiry is reported after one request.
    const auto stuck = storage::s3_reader::create("bkt", fake_options(peer->endpoint(), "expired"), nullptr);
    EXPECT_EQ(wait_error<storage::expired_token_exception>(stuck->read("b", {0, 0}, {})),
              "The provided token has expired.");
    EXPECT_EQ(requests_for(peer->endpoint(), "bkt/b"), 1);
}

TEST(s3_failures, an_unreachable_endpoint_is_a_network_error) {
    const std::string closed = fmt::format("http://127.0.0.1:{}", free_loopback_port());
    const auto reader = storage::s3_reader::create("bkt", fake_options(closed), nullptr);
    const std::string message = wait_error<storage::storage_network_connection>(reader->read("k", {0, 0}, {}));
    EXPECT_TRUE(message.starts_with("[S3] Network connection error:  k ")) << message;
}

}  // namespace
}  // namespace velari_test
