// The GCS reader and writer against our loopback server: the shared cloud behaviour, then what
// is GCS's own (each credentials route, paging, the error texts, credential renewal).
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <atomic>
#include <cstdlib>

#include "gcs_peer.hpp"
#include "storage/cloud/conformance.hpp"
#include "storage/factory.hpp"
#include "storage/gcs/factory.hpp"
#include "storage/gcs/options.hpp"
#include "storage/gcs/reader.hpp"
#include "storage/gcs/writer.hpp"

namespace velari_test {

namespace {

const bool runtime_ready = (use_storage_runtime(), true);

storage::options_map token_credentials(const loopback_peer& peer) {
    return {{"gcs_oauth_token", gcs_token},
            {"endpoint_override", fmt::format("127.0.0.1:{}", peer.port())},
            {"scheme", "http"}};
}

storage::credentials_provider same_map() {
    return [](const storage::options_map& map, const std::string&) { return async::make_fulfilled_promise(map); };
}

}  // namespace

cloud_providers make_cloud_providers(const std::string& unique) {
    auto* peer = gcs_environment()->peer();
    if (peer == nullptr) {
        if (running_in_ci()) {
            ADD_FAILURE() << gcs_environment()->unavailable_reason();
        }
        return {};
    }
    auto writer = storage::make_gcs_writer("bkt/conformance/" + unique, token_credentials(*peer), same_map());
    return {writer->reader(), writer};
}

std::string missing_key_prefix(const std::string& key) { return "[GCS] Key not found: " + key + " "; }

namespace {

class gcs_provider : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = gcs_environment()->peer();
        if (peer_ == nullptr) {
            if (running_in_ci()) {
                FAIL() << gcs_environment()->unavailable_reason();
            }
            GTEST_SKIP() << gcs_environment()->unavailable_reason();
        }
        path_ = "bkt/providers/" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    storage::options_map endpoint() const {
        return {{"endpoint_override", fmt::format("127.0.0.1:{}", peer_->port())}, {"scheme", "http"}};
    }
    loopback_peer* peer_ = nullptr;
    std::string path_;
};

TEST_F(gcs_provider, every_credentials_route_reaches_the_server) {
    // The token route.
    auto writer = storage::make_gcs_writer(path_, token_credentials(*peer_), same_map());
    ASSERT_TRUE(wait(writer->write("k", base::read_buffer::from_string("v"))));

    // A service-account key: the server checks the signed JWT at its token endpoint.
    auto with_key = endpoint();
    with_key["json_credentials"] = read_text_file(gcs_key_file());
    EXPECT_EQ(wait(storage::make_gcs_reader(path_, with_key, same_map())->length("k")), 1);

    // The keys route with a token and its expiration.
    auto with_token = endpoint();
    with_token["access_token"] = gcs_token;
    with_token["expiration"] = std::to_string(std::time(nullptr) + 7200);
    EXPECT_EQ(wait(storage::make_gcs_reader(path_, with_token, same_map())->length("k")), 1);

    // Application-default credentials from a key file.
    ::setenv("GOOGLE_APPLICATION_CREDENTIALS", gcs_key_file().c_str(), 1);
    EXPECT_EQ(wait(storage::make_gcs_reader(path_, endpoint(), same_map())->length("k")), 1);
    ::unsetenv("GOOGLE_APPLICATION_CREDENTIALS");

    // Anonymous: a public bucket reads, a private one is refused (not "absent").
    ASSERT_TRUE(wait(storage::make_gcs_writer("public-bkt/p", token_credentials(*peer_), same_map())
                         ->write("open", base::read_buffer::from_string("hello"))));
    auto anonymous = endpoint();
    anonymous["anon"] = "false";  // any non-empty value
    auto open = storage::make_gcs_reader("public-bkt/p", anonymous, same_map());
    EXPECT_EQ(std::string(wait(open->read("open", {0, 0}, {})).string_view()), "hello");
    auto closed = storage::make_gcs_reader(path_, anonymous, same_map());
    const auto refused = wait_error<storage::storage_other_error>(closed->length("k"));
    EXPECT_EQ(refused.rfind("[GCS] Error with code 16 k ", 0), 0u) << refused;
    EXPECT_THROW(wait(closed->exists("k")), storage::storage_other_error);
}

TEST_F(gcs_provider, route_errors_are_clear) {
    auto without_expiration = endpoint();
    without_expiration["access_token"] = "t";
    try {
        storage::make_gcs_reader(path_, without_expiration, same_map());
        FAIL() << "accepted a token without expiration";
    } catch (const storage::gcs_storage_provider_failed& e) {
        EXPECT_STREQ(e.what(), "The credentials give \"access_token\" without its \"expiration\"");
    }
    auto not_a_key = endpoint();
    not_a_key["json_credentials"] = R"({"type":"service_account","client_email":"a"})";
    try {
        storage::make_gcs_reader(path_, not_a_key, same_map());
        FAIL() << "accepted a key file without key";
    } catch (const storage::gcs_storage_provider_failed& e) {
        EXPECT_STREQ(e.what(), "The service-account key has no text member \"private_key\"");
    }
    auto broken = endpoint();
    broken["json_credentials"] = "";
    EXPECT_THROW(storage::make_gcs_reader(path_, broken, same_map()), boost::system::system_error);
}

TEST_F(gcs_provider, client_settings_of_the_routes) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    auto expiry = [](storage::options_map map) { return storage::make_gcs_client(map).expiration; };
    EXPECT_EQ(expiry({{"gcs_oauth_token", "t"}, {"expiration", "1800000000"}})->time_since_epoch(),
              seconds(1800000000));
    const auto hour = *expiry({{"gcs_oauth_token", "t"}});
    EXPECT_GE(hour, now + minutes(59));
    EXPECT_LE(hour, now + minutes(61));
    EXPECT_THROW(expiry({{"gcs_oauth_token", "t"}, {"expiration", "soon"}}), std::invalid_argument);
    EXPECT_EQ(expiry({{"json_credentials", R"({"gcs_oauth_token":"t","expiration":1800000000.9})"}})
                  ->time_since_epoch(),
              seconds(1800000000));
    EXPECT_FALSE(expiry({{"anon", "1"}, {"expiration", "soon"}}));
    EXPECT_GE(*expiry({{"anon", "1"}, {"expiration", "123456789012345678901234567890"}}), now + minutes(59));

    auto options = [](storage::options_map map) { return storage::make_gcs_client(map).client->options(); };
    EXPECT_EQ(options({{"anon", "1"}, {"retry_limit_seconds", "1.9999"}}).retry.max_total, milliseconds(1999));
    EXPECT_EQ(options({{"anon", "1"}, {"retry_limit_seconds", ""}}).retry.max_total, minutes(15));
    EXPECT_EQ(options({{"anon", "1"}, {"endpoint_override", "h:1"}}).endpoint, "https://h:1");
    EXPECT_EQ(options({{"anon", "1"}, {"scheme", "http"}}).endpoint, "https://storage.googleapis.com");
    EXPECT_EQ(options({{"gcs_oauth_token", "t"}, {"endpoint_override", "h:1"}, {"scheme", "http"}}).endpoint,
              "http://h:1");
    EXPECT_THROW(options({{"anon", "1"}, {"retry_limit_seconds", "x"}}), std::invalid_argument);
}

TEST_F(gcs_provider, listings_follow_pages_and_errors_name_the_key) {
    auto writer = storage::make_gcs_writer(path_, token_credentials(*peer_), same_map());
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(wait(writer->write(fmt::format("p/{}", i), base::read_buffer::from_string("x"))));
    }
    EXPECT_EQ(wait(writer->reader()->list("p/")).size(), 8u);  // three pages of the server
    EXPECT_EQ(wait_error<storage::storage_key_not_found>(writer->reader()->read("p/9", {0, 0}, {})),
              "[GCS] Key not found: p/9 No such object: " + path_ + "/p/9 ");
    auto other = storage::make_gcs_reader("nobucket/x", token_credentials(*peer_), same_map());
    EXPECT_EQ(wait_error<storage::storage_key_not_found>(other->list("")),
              "[GCS] Key not found:  The specified bucket does not exist: nobucket ");
}

TEST_F(gcs_provider, credentials_are_renewed_and_a_failed_renewal_is_tried_again) {
    auto credentials = token_credentials(*peer_);
    credentials["gcs_oauth_token"] = "expired-token";
    credentials["expiration"] = std::to_string(std::time(nullptr) + 100);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto peer = peer_;
    storage::credentials_provider refresher = [calls, peer](const storage::options_map&, const std::string& mode) {
        if (++*calls == 1) {
            return async::make_error_promise<storage::options_map>(
                std::make_exception_ptr(storage::storage_access_denied("renewal refused")));
        }
        EXPECT_EQ(mode, "w");
        auto renewed = token_credentials(*peer);
        renewed["expiration"] = std::to_string(std::time(nullptr) + 7200);
        return async::make_fulfilled_promise(renewed);
    };
    auto writer = storage::make_gcs_writer(path_, credentials, refresher);
    EXPECT_EQ(wait_error<storage::storage_access_denied>(writer->write("k", base::read_buffer::from_string("v"))),
              "renewal refused");
    EXPECT_TRUE(wait(writer->write("k", base::read_buffer::from_string("v"))));
    EXPECT_EQ(*calls, 2);
    EXPECT_EQ(writer->options().at("gcs_oauth_token"), gcs_token);
    EXPECT_TRUE(wait(writer->write("k2", base::read_buffer::from_string("v"))));
    EXPECT_EQ(*calls, 2);
}

TEST_F(gcs_provider, length_leaves_the_main_queue_free_while_its_request_runs) {
    auto reader = storage::make_gcs_reader(path_, token_credentials(*peer_), same_map());
    auto held = reader->length("held/x");  // the server keeps this request until released
    http::transfer arrived;
    arrived.url = peer_->endpoint() + "/_test/wait-held";
    ASSERT_EQ(http::perform(arrived).status, 200);
    // While the request is held, continuations still run on the main queue.
    EXPECT_EQ(wait(async::make_fulfilled_promise(20).then([](int v) { return v + 1; })), 21);
    http::transfer release;
    release.url = peer_->endpoint() + "/_test/release";
    ASSERT_EQ(http::perform(release).status, 200);
    EXPECT_EQ(wait(std::move(held)), -1);
}

TEST_F(gcs_provider, the_factory_opens_every_scheme) {
    storage::register_gcs_provider_factory();
    ASSERT_TRUE(wait(storage::make_gcs_writer(path_, token_credentials(*peer_), same_map())
                         ->write("f", base::read_buffer::from_string("factory"))));
    for (const std::string scheme : {"gs://", "gcs://", "gcp://"}) {
        SCOPED_TRACE(scheme);
        auto reader = storage::make_reader(storage::dataset_url(scheme + path_), token_credentials(*peer_));
        EXPECT_NE(dynamic_cast<storage::gcs_reader*>(reader.get()), nullptr);
        EXPECT_EQ(reader->url(), "gcs://" + path_);
        EXPECT_EQ(wait(reader->length("f")), 7);
        auto writer = storage::make_writer(storage::dataset_url(scheme + path_), token_credentials(*peer_));
        EXPECT_NE(dynamic_cast<storage::gcs_writer*>(writer.get()), nullptr);
    }
}

TEST_F(gcs_provider, urls_and_sub_providers) {
    auto reader = storage::make_gcs_reader("bkt/ds", token_credentials(*peer_), same_map());
    EXPECT_EQ(reader->url(), "gcs://bkt/ds");
    EXPECT_EQ(reader->sub_reader("x")->url(), "gcs://bkt/ds/x");
    auto writer = storage::make_gcs_writer("bkt/ds", token_credentials(*peer_), same_map());
    EXPECT_EQ(writer->url(), "gcs://bkt/ds");
    EXPECT_EQ(writer->sub_writer("x")->url(), "gcs://bkt/ds/x");
}

}  // namespace

}  // namespace velari_test
