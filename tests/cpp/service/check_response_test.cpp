#include "service/backend/client.hpp"
#include "storage/platform.hpp"

#include "hosted_peer.hpp"

#include <boost/json.hpp>

#include <thread>

namespace {

using velari_test::header_values;
using velari_test::wait;
using velari_test::wait_error;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

const std::string secret = "tok-SECRET-456";

async::promise<qen::json> check(int status, std::optional<std::string> body) {
    return backend::client::check_response(nullptr, http::response{std::move(body), {}, status}, "", "", "", "");
}

template <class Error>
void expect_failure(int status, const std::string& body, const std::string& message,
                    const std::vector<async_test::record>& logged) {
    SCOPED_TRACE(std::to_string(status) + " " + body);
    auto& log = velari_test::service_log();
    log.take();
    EXPECT_EQ(wait_error<Error>(check(status, body)), message);
    EXPECT_EQ(log.take(), logged);
}

TEST(check_response, success_statuses_yield_the_body) {
    for (const int status : {200, 201, 204}) {
        EXPECT_EQ(wait(check(status, R"({"a":[1]})")).serialize(), R"({"a":[1]})");
    }
}

TEST(check_response, each_error_status_has_its_class_message_and_log_line) {
    using async_test::record;
    expect_failure<backend::bad_request_error>(400, R"("plain text")", "plain text",
                                               {{3, "velari.client", "Bad request error happened: plain text"}});
    expect_failure<backend::authentication_error>(401, R"({"e":1})", R"({"e":1})",
                                                  {{3, "velari.client", R"(Authorization error happened: {"e":1})"}});
    expect_failure<backend::not_found_error>(404, R"({"m":"gone"})", R"({"m":"gone"})",
                                             {{3, "velari.client", R"(NotFound error happened: {"m":"gone"})"}});
    expect_failure<backend::unprocessable_entity_error>(
        422, "[true,2.5]", "[true,2.5E0]",
        {{3, "velari.client", "Unprocessable entity error happened: [true,2.5E0]"}});
    // Statuses without a class of their own are errors too, never answers.
    for (const int status : {301, 402, 409, 500, 503}) {
        const std::string text = "The hosted service answered with status " + std::to_string(status) + ": ";
        expect_failure<backend::exception>(
            status, R"({"creds":{}})", text + R"({"creds":{}})",
            {{3, "velari.client", "Hosted service error " + std::to_string(status) + R"( happened: {"creds":{}})"}});
    }
    expect_failure<backend::exception>(502, "<html>bad gateway</html>",
                                       "The hosted service answered with status 502: <html>bad gateway</html>",
                                       {{3, "velari.client", "Hosted service error 502 happened: <html>bad gateway</html>"}});
}

TEST(check_response, bodies_that_are_not_json_fail_without_a_log_line) {
    auto& log = velari_test::service_log();
    log.take();
    EXPECT_THROW(wait(check(422, std::nullopt)), http::body_is_missing);
    EXPECT_THROW(wait(check(200, std::nullopt)), http::body_is_missing);
    EXPECT_THROW(wait(check(404, "")), http::body_is_not_json);
    EXPECT_THROW(wait(check(200, "not json")), http::body_is_not_json);
    EXPECT_TRUE(log.take().empty());
}

TEST(check_response, refusals_without_agreement_flow) {
    auto& log = velari_test::service_log();
    log.take();
    EXPECT_EQ(wait_error<backend::authorization_error>(check(403, "{}")), "{}");
    EXPECT_EQ(wait_error<backend::authorization_error>(check(403, R"({"code":7})")), R"({"code":7})");
    const std::string not_logged_in = "You are not logged in. Please log in to accept the agreement.";
    EXPECT_EQ(wait_error<backend::not_logged_in_agreement_error>(check(403, R"({"code":2})")), not_logged_in);
    EXPECT_EQ(wait_error<backend::not_logged_in_agreement_error>(check(403, R"({"code":2.9})")), not_logged_in);
    EXPECT_THROW(wait(check(403, "[]")), boost::system::system_error);
    EXPECT_THROW(wait(check(403, R"({"code":"1"})")), boost::system::system_error);
    EXPECT_TRUE(log.take().empty());
    // The agreement errors are authorization errors; an authentication error is not.
    EXPECT_THROW(wait(check(403, R"({"code":2})")), backend::authorization_error);
    EXPECT_THROW(wait(check(401, "{}")), backend::exception);
    try {
        wait(check(401, "{}"));
    } catch (const backend::authorization_error&) {
        ADD_FAILURE() << "401 caught as an authorization error";
    } catch (const backend::authentication_error&) {
    }
}

// The prompt the tests install: records its calls and answers as told.
struct prompt_recorder {
    struct call {
        std::string owner, name;
        std::vector<std::string> terms;
        std::thread::id thread;
    };
    std::mutex mutex;
    std::vector<call> calls;
    std::vector<bool> answers;

    prompt_recorder() {
        storage::platform::state().agreement_prompt = [this](const std::string& owner, const std::string& name,
                                                             const std::vector<std::string>& terms) {
            const std::lock_guard lock(mutex);
            calls.push_back({owner, name, terms, std::this_thread::get_id()});
            return answers.at(calls.size() - 1);
        };
    }
    ~prompt_recorder() { storage::platform::state().agreement_prompt = nullptr; }
};

const std::string terms_403 = R"({"code":1,"agreements":[{"text":"be nice"},{"other":1}]})";

TEST(agreements, declining_fails_with_the_terms_and_sends_nothing) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = std::make_shared<backend::client>(fake.url());
    prompt_recorder prompt;
    prompt.answers = {false};
    fake.script({{403, terms_403}});
    try {
        wait(client->dataset_creds("acme", "cats", secret, "r"));
        ADD_FAILURE() << "a declined agreement succeeded";
    } catch (const backend::agreement_not_accepted_error& e) {
        EXPECT_STREQ(e.what(),
                     "You did not accept the agreement. Make sure you type in the dataset name exactly as it appears.");
        EXPECT_EQ(e.terms(), (std::vector<std::string>{"be nice", ""}));
    }
    ASSERT_EQ(prompt.calls.size(), 1u);
    EXPECT_EQ(prompt.calls[0].owner, "acme");
    EXPECT_EQ(prompt.calls[0].name, "cats");
    EXPECT_EQ(fake.requests().size(), 1u);  // only the credentials request
}

TEST(agreements, accepting_posts_the_acceptance_and_asks_again) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = std::make_shared<backend::client>(fake.url());
    prompt_recorder prompt;
    prompt.answers = {true, true};
    // Asked twice: the service still wants the terms after the first acceptance.
    fake.script({{403, terms_403}, {200, ""}, {403, R"({"code":true})"}, {201, "{}"}, {200, R"({"path":"s3://b"})"}});
    EXPECT_EQ(wait(client->dataset_creds("o?", "a b/c/", secret, "r")).get("path").as_string(), "s3://b");

    const std::thread::id main_worker =
        wait(async::make_fulfilled_promise(0).then([](int) { return std::this_thread::get_id(); }));
    ASSERT_EQ(prompt.calls.size(), 2u);
    for (const auto& call : prompt.calls) {
        EXPECT_EQ(call.owner, "o?");
        EXPECT_EQ(call.name, "a b/c");
        EXPECT_NE(call.thread, main_worker);  // never on the thread that runs continuations
    }
    EXPECT_TRUE(prompt.calls[1].terms.empty());

    const std::string creds = "/api/org/o%3F/ds/a%20b/c/creds?no_cache=True&mode=r";
    const std::string agree = "/api/organization/o%3F/dataset/a%20b/c/agree";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"GET", creds}, {"POST", agree}, {"GET", creds}, {"POST", agree}, {"GET", creds}};
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].get("method").as_string(), expected[i].first);
        EXPECT_EQ(sent[i].get("path").as_string(), expected[i].second);
        EXPECT_EQ(header_values(sent[i], "authorization"), std::vector<std::string>{"Bearer " + secret});
        EXPECT_EQ(header_values(sent[i], "norvane-api-version"), std::vector<std::string>{"2024-10-01"});
        EXPECT_EQ(sent[i].get("body").as_string(), "");
    }
}

// A refused or unreachable acceptance is reported, not taken as accepted.
TEST(agreements, a_failed_acceptance_stops_the_flow) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = std::make_shared<backend::client>(fake.url());
    prompt_recorder prompt;
    prompt.answers = {true};
    fake.script({{403, terms_403}, {500, R"({"error":"down"})"}});
    EXPECT_EQ(wait_error<backend::exception>(client->dataset_creds("acme", "cats", secret, "")),
              R"(The hosted service answered with status 500: {"error":"down"})");
    EXPECT_EQ(fake.requests().size(), 2u);
    EXPECT_EQ(prompt.calls.size(), 1u);
}

// Without a dataset in view there is nothing to accept: no prompt, no request to an empty path.
TEST(agreements, refused_without_a_dataset_in_view) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = std::make_shared<backend::client>(fake.url());
    prompt_recorder prompt;
    fake.script({{403, terms_403}, {403, terms_403}});
    const std::string message =
        "The dataset's owner asks you to accept its terms; open the dataset by its hosted path "
        "(ov://<organisation>/<dataset>) to read and accept them.";
    EXPECT_EQ(wait_error<backend::authorization_error>(client->storage_creds("acme", "key", secret, 1)), message);
    EXPECT_EQ(wait_error<backend::authorization_error>(client->create_dataset("acme", "cats", secret)), message);
    EXPECT_TRUE(prompt.calls.empty());
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(agreements, no_prompt_installed_is_a_bad_function_call) {
    VELARI_REQUIRE_HOSTED(fake);
    const auto client = std::make_shared<backend::client>(fake.url());
    storage::platform::state().agreement_prompt = nullptr;
    fake.script({{403, R"({"code":1})"}});
    EXPECT_THROW(wait(client->dataset_creds("acme", "cats", secret, "")), std::bad_function_call);
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(agreements, malformed_terms_fail_before_the_prompt) {
    prompt_recorder prompt;
    const auto client = std::make_shared<backend::client>("http://127.0.0.1:1");
    for (const char* body : {R"({"code":1,"agreements":{}})", R"({"code":1,"agreements":[1]})",
                             R"({"code":1,"agreements":[{"text":3}]})"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(wait(backend::client::check_response(client, http::response{std::string(body), {}, 403}, "o",
                                                          "d", secret, "")),
                     boost::system::system_error);
    }
    EXPECT_TRUE(prompt.calls.empty());
}

}  // namespace
