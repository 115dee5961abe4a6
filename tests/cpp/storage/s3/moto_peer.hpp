// moto's server (moto_server.py) on loopback for the S3 tests, with signatures checked. Each test calls
// `moto().fresh_account()`: the server's state is wiped, six unauthenticated set-up calls create
// an IAM user allowed s3:* and sts:AssumeRole, its access key and a role with the same policy, and
// from then on every request must be signed with a key moto knows. The process environment is
// cleared of AWS settings, so the credential chain never reaches beyond loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "storage/cloud/text.hpp"
#include "storage/s3/transport.hpp"
#include "support/loopback_peer.hpp"

namespace velari_test {

struct moto_account {
    std::string endpoint;
    storage::s3::credentials user;  // allowed s3:* and sts:AssumeRole
    std::string role_arn;           // assumable by the user, allowed s3:*
};

class moto_environment : public peer_environment {
public:
    moto_environment()
        : peer_environment(peer_options{"moto", {"python3", VELARI_S3_TEST_DIR "/moto_server.py", "-H", "127.0.0.1", "-p", "{port}"},
                                        std::chrono::seconds(60), ""}) {}

    void SetUp() override {
        isolate_environment();
        // Signatures are checked once the set-up calls of fresh_account() are used up.
        ::setenv("INITIAL_NO_AUTH_ACTION_COUNT", "1000000", 1);
        peer_environment::SetUp();
    }

    // Clear every AWS setting of the process and point the metadata services at a closed port.
    static void isolate_environment() {
        for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_ACCESS_KEY", "AWS_SECRET_KEY",
                                 "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_REGION",
                                 "AWS_DEFAULT_REGION", "AWS_ROLE_ARN", "AWS_WEB_IDENTITY_TOKEN_FILE",
                                 "AWS_ROLE_SESSION_NAME", "AWS_CONTAINER_CREDENTIALS_FULL_URI",
                                 "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "AWS_CONTAINER_AUTHORIZATION_TOKEN",
                                 "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "AWS_ENDPOINT_URL_STS",
                                 "AWS_CA_BUNDLE"}) {
            ::unsetenv(name);
        }
        ::setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/velari-test/credentials", 1);
        ::setenv("AWS_CONFIG_FILE", "/nonexistent/velari-test/config", 1);
        ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
        // A client without an endpoint of its own goes to a closed loopback port, not the public one.
        ::setenv("AWS_ENDPOINT_URL", "http://127.0.0.1:9", 1);
        ::unsetenv("AWS_ENDPOINT_URL_S3");
        ::setenv("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9", 1);
    }

    std::string endpoint() const { return peer() ? peer()->endpoint() : std::string(); }

    // Wipe moto's state and create the user, its key and the role; return them.
    moto_account fresh_account() const {
        const std::string base = endpoint();
        post_plain(base + "/moto-api/reset", "");
        post_plain(base + "/moto-api/reset-auth", "6");
        const std::string policy =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":["s3:*","sts:AssumeRole"],"Resource":"*"}]})";
        const std::string trust =
            R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"arn:aws:iam::123456789012:user/velari"},"Action":"sts:AssumeRole"}]})";
        iam({{"Action", "CreateUser"}, {"UserName", "velari"}});
        const std::string created = iam({{"Action", "CreatePolicy"}, {"PolicyName", "velari-s3"}, {"PolicyDocument", policy}});
        const std::string policy_arn = element(created, "Arn");
        iam({{"Action", "AttachUserPolicy"}, {"UserName", "velari"}, {"PolicyArn", policy_arn}});
        const std::string key = iam({{"Action", "CreateAccessKey"}, {"UserName", "velari"}});
        const std::string role = iam({{"Action", "CreateRole"}, {"RoleName", "velari-role"},
                                      {"AssumeRolePolicyDocument", trust}});
        iam({{"Action", "AttachRolePolicy"}, {"RoleName", "velari-role"}, {"PolicyArn", policy_arn}});
        return moto_account{base, {element(key, "AccessKeyId"), element(key, "SecretAccessKey"), ""},
                            element(role, "Arn")};
    }

    // Create a bucket (in `region` when it is not us-east-1) with the account's keys.
    void create_bucket(const moto_account& account, const std::string& bucket,
                       const std::string& region = "us-east-1") const {
        storage::s3::signed_request request;
        request.verb = http::method::put;
        request.encoded_path = "/" + bucket;
        const std::string body =
            region == "us-east-1"
                ? std::string()
                : fmt::format("<CreateBucketConfiguration><LocationConstraint>{}</LocationConstraint>"
                              "</CreateBucketConfiguration>",
                              region);
        request.body = body;
        auto reply = storage::s3::send(settings("s3", region), request, account.user);
        if (!reply.ok() || reply.value().status != 200) {
            throw std::runtime_error("moto refused to create bucket " + bucket);
        }
    }

    storage::s3::endpoint_settings settings(const std::string& service, const std::string& region = "us-east-1") const {
        storage::s3::endpoint_settings out;
        out.endpoint = endpoint();
        out.region = region;
        out.service = service;
        return out;
    }

private:
    static std::string element(const std::string& xml, const std::string& name) {
        const std::string open = "<" + name + ">";
        const auto begin = xml.find(open);
        const auto end = xml.find("</" + name + ">", begin);
        if (begin == std::string::npos || end == std::string::npos) {
            throw std::runtime_error("moto's reply has no <" + name + ">: " + xml);
        }
        return xml.substr(begin + open.size(), end - begin - open.size());
    }

    static void post_plain(const std::string& url, const std::string& body) {
        http::transfer transfer;
        transfer.verb = http::method::post;
        transfer.url = url;
        transfer.body = body;
        const auto reply = http::perform(transfer);
        if (!reply.completed() || reply.status != 200) {
            throw std::runtime_error("moto refused " + url);
        }
    }

    std::string iam(storage::s3::header_list form) const {
        form.emplace_back("Version", "2010-05-08");
        std::string body;
        for (const auto& [name, value] : form) {
            body += (body.empty() ? "" : "&") + storage::cloud::percent_encode(name, false) + "=" +
                    storage::cloud::percent_encode(value, false);
        }
        storage::s3::signed_request request;
        request.verb = http::method::post;
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
        request.body = body;
        request.sign_body = true;
        auto reply = storage::s3::send(settings("iam"), request, {"setup", "setup", ""});
        if (!reply.ok() || reply.value().status != 200) {
            throw std::runtime_error("moto refused IAM call " + body + ": " +
                                     (reply.ok() ? reply.value().body : reply.error().message));
        }
        return reply.value().body;
    }
};

// The binary's one moto server, owned by GoogleTest once registered. A test file of each binary
// registers it at start-up (`registered = moto()`), before the tests run.
inline moto_environment* moto() {
    static moto_environment* const environment = [] {
        auto* made = new moto_environment();
        ::testing::AddGlobalTestEnvironment(made);
        return made;
    }();
    return environment;
}

}  // namespace velari_test

// In a test body: bind `account` to a fresh moto account, or skip (locally) / fail (CI).
#define VELARI_MOTO_ACCOUNT(account)                         \
    VELARI_REQUIRE_PEER(::velari_test::moto(), moto_peer_);  \
    (void)moto_peer_;                                        \
    const ::velari_test::moto_account account = ::velari_test::moto()->fresh_account()
