#include "service/backend/client.hpp"

#include "hosted_peer.hpp"

#include <boost/json.hpp>

#include <cstdlib>

namespace {

using velari_test::header_values;
using velari_test::scripted_reply;
using velari_test::wait;
using velari_test::wait_error;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

const std::string secret = "tok-SECRET-123";

std::shared_ptr<backend::client> make_client(const std::string& url) {
    return std::make_shared<backend::client>(url);
}

// Every log record and error text seen must be free of the token.
void expect_no_secret(const std::vector<async_test::record>& records) {
    for (const auto& r : records) {
        EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
    }
}

TEST(backend_frame, provider_type_follows_the_environment) {
    struct provider_case {
        const char* value;  // nullptr: unset
        const char* expected;
    };
    const provider_case cases[] = {
        {"AZURE", "azure"}, {"Azure", "azure"}, {nullptr, "norvane"}, {"gcp", "norvane"}, {"azure ", "norvane"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) {
            ::unsetenv("NORVANE_AUTH_PROVIDER");
        } else {
            ::setenv("NORVANE_AUTH_PROVIDER", c.value, 1);
        }
        const auto headers = make_client("http://127.0.0.1:1")->frame_headers("");
        EXPECT_EQ(headers, (http::header_map{{"X-Norvane-Provider-Type", c.expected},
                                             {"Authorization", "Bearer "},
                                             {"Norvane-Api-Version", "2024-10-01"}}));
    }
    ::unsetenv("NORVANE_AUTH_PROVIDER");
}

TEST(backend_frame, environment_token_prefers_registered_providers) {
    ::unsetenv("NORVANE_TOKEN");
    EXPECT_EQ(backend::environment_token(), "");
    ::setenv("NORVANE_TOKEN", "", 1);
    EXPECT_EQ(backend::environment_token(), "");
    ::setenv("NORVANE_TOKEN", "from-env", 1);
    EXPECT_EQ(backend::environment_token(), "from-env");
    backend::register_token_provider([] { return std::string(); });
    backend::register_token_provider([] { return std::string("from-provider"); });
    EXPECT_EQ(backend::environment_token(), "from-provider");
    backend::clear_token_providers();
    ::unsetenv("NORVANE_TOKEN");
}

TEST(backend_frame, percent_encoding_keeps_unreserved_bytes) {
    EXPECT_EQ(backend::percent_encode("aZ09-._~ ?&/%\xC3\xA9"), "aZ09-._~%20%3F%26%2F%25%C3%A9");
    EXPECT_EQ(backend::percent_encode("a b/c", true), "a%20b/c");
}

TEST(backend_requests, every_request_has_its_path_headers_and_body) {
    VELARI_REQUIRE_HOSTED(fake);
    ::setenv("NORVANE_AUTH_PROVIDER", "azure", 1);
    const auto client = make_client(fake.url());
    ::unsetenv("NORVANE_AUTH_PROVIDER");
    fake.script({{200, R"({"repo_type":"s3","creds":{}})"},
                 {200, R"({"path":"s3://b/p"})"},
                 {200, R"({"path":"s3://b/q"})"},
                 {200, R"({"generated_id":"gen-1"})"},
                 {204, ""},
                 {200, "{}"}});
    EXPECT_EQ(wait(client->storage_creds("my org?", "key &1", secret, 1)).get("repo_type").as_string(), "s3");
    EXPECT_EQ(wait(client->dataset_creds("acme", "cats/", secret, "")).get("path").as_string(), "s3://b/p");
    wait(client->dataset_creds("acme", "a b/c d", "", "r w"));
    EXPECT_EQ(wait(client->connect_dataset("s3://b/src", "acme", "cats", "ck", secret)), "gen-1");
    wait(client->disconnect_dataset("acme", "x/y z", secret));
    wait(client->create_dataset("acme", R"(ca"t\s)", secret));

    struct expected_request {
        std::string method, path, authorization, content_type, body;
    };
    const expected_request expected[] = {
        {"GET", "/api/org/my%20org%3F/storage/name?query=key%20%261", "Bearer " + secret, "", ""},
        {"GET", "/api/org/acme/ds/cats/creds?no_cache=True", "Bearer " + secret, "", ""},
        {"GET", "/api/org/acme/ds/a%20b/c%20d/creds?no_cache=True&mode=r%20w", "Bearer ", "", ""},
        {"POST", "/api/dataset/connect", "Bearer " + secret, "application/json",
         R"({"src_path":"s3://b/src","org_id":"acme","ds_name":"cats","creds_key":"ck"})"},
        {"DELETE", "/api/dataset/acme/x/y%20z", "Bearer " + secret, "", ""},
        {"POST", "/api/dataset/create", "Bearer " + secret, "application/json",
         R"({"public":false,"rewrite":true,"tag":"acme/ca\"t\\s"})"},
    };
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), std::size(expected));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(sent[i].get("method").as_string(), expected[i].method);
        EXPECT_EQ(sent[i].get("path").as_string(), expected[i].path);
        EXPECT_EQ(header_values(sent[i], "authorization"), std::vector<std::string>{expected[i].authorization});
        EXPECT_EQ(header_values(sent[i], "x-norvane-provider-type"), std::vector<std::string>{"azure"});
        EXPECT_EQ(header_values(sent[i], "norvane-api-version"), std::vector<std::string>{"2024-10-01"});
        const auto type = header_values(sent[i], "content-type");
        if (expected[i].content_type.empty()) {
            EXPECT_TRUE(type.empty() || type == std::vector<std::string>{""}) << type.size();
        } else {
            EXPECT_EQ(type, std::vector<std::string>{expected[i].content_type});
        }
        EXPECT_EQ(sent[i].get("body").as_string(), expected[i].body);
    }
}

TEST(backend_requests, names_that_could_redirect_a_request_are_refused_unsent) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = make_client(fake.url());
    const std::pair<std::string, std::string> names[] = {
        {"", "ds"}, {"..", "ds"}, {".", "ds"}, {"a/b", "ds"}, {"acme", "../admin"}, {"acme", "a//b"},
        {"acme", "./x"}, {"acme", ""}, {"acme", "x/.."}};
    for (const auto& [org, name] : names) {
        SCOPED_TRACE(org + " | " + name);
        const auto message = wait_error<backend::incorrect_mirel_path_error>(client->dataset_creds(org, name, secret, ""));
        EXPECT_NE(message.find("must not be empty, and none of its parts may be empty, '.' or '..'"), std::string::npos);
        EXPECT_THROW(wait(client->disconnect_dataset(org, name, secret)), backend::incorrect_mirel_path_error);
    }
    EXPECT_EQ(wait_error<backend::incorrect_mirel_path_error>(client->storage_creds("..", "k", secret, 5)),
              "Invalid organisation '..': it must not be empty, and none of its parts may be empty, '.' or '..'.");
    // One trailing slash is dropped; a second one leaves an empty segment, which is refused.
    EXPECT_THROW(wait(client->dataset_creds("acme", "cats//", secret, "")), backend::incorrect_mirel_path_error);
    EXPECT_TRUE(fake.requests().empty());
}

TEST(backend_requests, storage_creds_retries_up_to_its_attempts) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = make_client(fake.url());
    fake.script(std::vector<scripted_reply>(5, {200, ""}));
    EXPECT_THROW(wait(client->storage_creds("o", "k", secret, 5)), http::request_failed);
    EXPECT_EQ(fake.requests().size(), 5u);

    fake.script({{200, ""}});
    EXPECT_THROW(wait(client->storage_creds("o", "k", secret, 1)), http::request_failed);
    EXPECT_EQ(fake.requests().size(), 1u);

    fake.script({{200, ""}, {200, R"({"creds":{"a":"b"}})"}});
    EXPECT_EQ(wait(client->storage_creds("o", "k", secret, 5)).get("creds").get("a").as_string(), "b");
    EXPECT_EQ(fake.requests().size(), 2u);

    fake.script(std::vector<scripted_reply>(5, {404, R"({"m":"x"})"}));
    EXPECT_THROW(wait(client->storage_creds("o", "k", secret, 5)), backend::not_found_error);
    EXPECT_EQ(fake.requests().size(), 5u);
}

TEST(backend_requests, dataset_creds_logs_its_resource_once_at_debug_level) {
    VELARI_REQUIRE_HOSTED(fake);
    auto& log = velari_test::service_log();
    log.take();
    const auto client = make_client(fake.url());
    fake.script({{200, "{}"}});
    wait(client->dataset_creds("acme", "cats", secret, ""));
    const auto records = log.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (async_test::record{0, "velari.client",
                                              "attempt: 0 for /api/org/acme/ds/cats/creds?no_cache=True"}));
}

TEST(backend_requests, a_request_cancelled_before_it_runs_sends_nothing) {
    VELARI_REQUIRE_HOSTED(fake);
    auto& log = velari_test::service_log();
    const auto client = make_client(fake.url());
    std::vector<std::unique_ptr<async_test::gate>> gates;
    for (int i = 0; i < async::background_queue()->thread_count(); ++i) {
        gates.push_back(std::make_unique<async_test::gate>());
        async_test::hold(*async::background_queue(), *gates.back());
    }
    log.take();
    auto cancelled = client->dataset_creds("acme", "first", secret, "");
    EXPECT_TRUE(cancelled.cancel());
    auto kept = client->dataset_creds("acme", "second", secret, "");
    for (auto& g : gates) {
        g->open();
    }
    wait(std::move(kept));
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get("path").as_string(), "/api/org/acme/ds/second/creds?no_cache=True");
    const auto records = log.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "attempt: 0 for /api/org/acme/ds/second/creds?no_cache=True");
}

TEST(backend_requests, connect_needs_a_generated_id_text) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = make_client(fake.url());
    fake.script({{200, R"({"generated_id":5})"}, {200, R"({"generated_id":null})"}, {200, "{}"}});
    for (int i = 0; i < 3; ++i) {
        EXPECT_THROW(wait(client->connect_dataset("s", "o", "d", "k", secret)), boost::system::system_error);
    }
}

// Disconnect and dataset creation report a refusal or an unreachable service instead of
// completing as if they had been done.
TEST(backend_requests, disconnect_and_create_report_failures) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = make_client(fake.url());
    fake.script({{404, R"({"error":"no such dataset"})"}, {500, "<html>down</html>"}, {422, R"("bad tag")"}});
    EXPECT_EQ(wait_error<backend::not_found_error>(client->disconnect_dataset("o", "d", secret)),
              R"({"error":"no such dataset"})");
    EXPECT_EQ(wait_error<backend::exception>(client->disconnect_dataset("o", "d", secret)),
              "The hosted service answered with status 500: <html>down</html>");
    EXPECT_EQ(wait_error<backend::unprocessable_entity_error>(client->create_dataset("o", "d", secret)), "bad tag");

    const auto unreachable = make_client("http://127.0.0.1:" + std::to_string(velari_test::free_loopback_port()));
    EXPECT_THROW(wait(unreachable->disconnect_dataset("o", "d", secret)), http::request_failed);
    EXPECT_THROW(wait(unreachable->create_dataset("o", "d", secret)), http::request_failed);
    try {
        wait(unreachable->connect_dataset("s", "o", "d", "k", secret));
        ADD_FAILURE() << "connect to a closed port succeeded";
    } catch (const http::request_failed& e) {
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos);
    }
}

// The token is a secret: no error text and no log line may carry it, whatever goes wrong.
TEST(backend_requests, the_token_never_reaches_logs_or_error_texts) {
    VELARI_REQUIRE_HOSTED(fake);
    auto& log = velari_test::service_log();
    log.take();
    const auto client = make_client(fake.url());
    const std::string echoed = std::string(R"({"error":"bad"})");
    fake.script({{400, echoed}, {401, echoed}, {403, R"({"code":7})"}, {404, echoed}, {422, echoed},
                 {500, echoed}, {503, "down"}, {200, ""}});
    std::vector<std::string> texts;
    for (int i = 0; i < 8; ++i) {
        try {
            wait(client->dataset_creds("acme", "cats", secret, "r"));
            ADD_FAILURE() << "request " << i << " succeeded";
        } catch (const std::exception& e) {
            texts.emplace_back(e.what());
        }
    }
    const auto unreachable = make_client("http://127.0.0.1:" + std::to_string(velari_test::free_loopback_port()));
    for (auto* name : {"storage", "disconnect"}) {
        try {
            if (std::string(name) == "storage") {
                wait(unreachable->storage_creds("acme", "k", secret, 2));
            } else {
                wait(unreachable->disconnect_dataset("acme", "cats", secret));
            }
        } catch (const std::exception& e) {
            texts.emplace_back(e.what());
        }
    }
    ASSERT_EQ(texts.size(), 10u);
    for (const auto& text : texts) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
    const auto records = log.take();
    EXPECT_GE(records.size(), 6u);
    expect_no_secret(records);
}

}  // namespace
