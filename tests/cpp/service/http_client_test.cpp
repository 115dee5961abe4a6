#include "service/http/client.hpp"

#include "hosted_peer.hpp"

namespace {

using velari_test::scripted_reply;
using velari_test::wait;
using velari_test::wait_error;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

TEST(http_client, get_hands_back_any_status_with_a_body) {
    VELARI_REQUIRE_HOSTED(fake);
    fake.script({{404, "{}"}});
    const http::client client(fake.url());
    const auto reply = wait(client.get("/api/x/?query=a%20b%2F&k=v", {}));
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "{}");
    EXPECT_EQ(reply.headers.at("content-type"), "application/json");
    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get("method").as_string(), "GET");
    // The resource is appended as it is: nothing added, nothing encoded.
    EXPECT_EQ(sent[0].get("path").as_string(), "/api/x/?query=a%20b%2F&k=v");
}

TEST(http_client, get_without_body_or_reply_fails_with_the_url) {
    VELARI_REQUIRE_HOSTED(fake);
    fake.script({{200, ""}});
    const http::client client(fake.url());
    auto empty = wait_error<http::request_failed>(client.get("/empty", {}));
    EXPECT_EQ(empty, "Method failed: GET resource: /empty message: Can't fetch resource - " + fake.url() + "/empty  ");

    const std::string nowhere = "http://127.0.0.1:" + std::to_string(velari_test::free_loopback_port());
    const http::client unreachable(nowhere);
    using method = async::promise<http::response> (http::client::*)(const std::string&, const http::request&) const;
    for (const method sent : {&http::client::get, &http::client::post, &http::client::remove}) {
        try {
            wait((unreachable.*sent)("/r", {}));
            ADD_FAILURE() << "a request to a closed port succeeded";
        } catch (const http::request_failed& e) {
            EXPECT_NE(std::string(e.what()).find("message: Can't fetch resource - " + nowhere + "/r "),
                      std::string::npos)
                << e.what();
            EXPECT_EQ(e.details().at("errorCode"), "1000");
            EXPECT_EQ(e.details().at("resource"), "/r");
        }
    }
}

TEST(http_client, post_sends_its_body_and_content_type_once) {
    VELARI_REQUIRE_HOSTED(fake);
    fake.script({{500, "oops"}, {201, ""}});
    const http::client client(fake.url());
    http::request with_body{std::string(R"({"a":1})"), {}};
    with_body.headers.emplace("content-type", "application/json");
    with_body.headers.emplace("X-Twice", "first");
    with_body.headers.emplace("x-twice", "second");
    const auto reply = wait(client.post("/p", with_body));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "oops");
    const auto bare = wait(client.post("/p", {}));
    EXPECT_EQ(bare.status, 201);
    EXPECT_EQ(bare.body, "");

    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get("body").as_string(), R"({"a":1})");
    EXPECT_EQ(velari_test::header_values(sent[0], "content-type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(velari_test::header_values(sent[0], "x-twice"), std::vector<std::string>{"first"});
    EXPECT_EQ(sent[1].get("body").as_string(), "");
    EXPECT_EQ(velari_test::header_values(sent[1], "content-length"), std::vector<std::string>{"0"});
}

TEST(http_client, delete_reports_the_status) {
    VELARI_REQUIRE_HOSTED(fake);
    fake.script({{404, "{}"}});
    const http::client client(fake.url());
    EXPECT_EQ(wait(client.remove("/d", {})).status, 404);
    EXPECT_EQ(fake.requests().at(0).get("method").as_string(), "DELETE");
}

TEST(http_client, json_body_parses_strictly) {
    EXPECT_THROW(http::json_body(http::response{}), http::body_is_missing);
    std::string deep(33, '[');
    deep += std::string(33, ']');
    for (const std::string& bad : {std::string(), std::string("{"), deep, std::string("{} // c")}) {
        SCOPED_TRACE(bad);
        http::response reply;
        reply.body = bad;
        EXPECT_THROW(http::json_body(reply), http::body_is_not_json);
    }
    http::response reply;
    reply.body = "[]";
    const auto parsed = http::json_body(reply);
    EXPECT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed.size(), 0u);
    try {
        http::json_body(http::response{});
    } catch (const http::body_is_missing& e) {
        EXPECT_STREQ(e.what(), "The response has no body.");
    }
    try {
        http::json_body(http::response{std::string("x"), {}, 200});
    } catch (const http::body_is_not_json& e) {
        EXPECT_STREQ(e.what(), "The body of the response is not valid json.");
    }
}

}  // namespace
