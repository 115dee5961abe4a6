// Where S3 requests get their keys: the options' choice of source, the profile files, and the
// default chain's steps, each endpoint of which is a loopback fake here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "s3_test_support.hpp"
#include "storage/http/transfer.hpp"
#include "storage/s3/credentials.hpp"
#include "storage/s3/errors.hpp"

namespace velari_test {
namespace {

namespace s3 = storage::s3;

TEST(s3_credentials, profiles_come_from_the_credentials_file_then_the_config_file) {
    const std::string credentials_file =
        "# comment\n[default]\naws_access_key_id=D\naws_secret_access_key=DS\n\n"
        "[velari]\n  aws_access_key_id =  V \naws_secret_access_key = VS\naws_session_token = VT\n"
        "[half]\naws_access_key_id = H\n";
    const std::string config_file =
        "[default]\nregion = eu-west-1\n[profile other]\naws_access_key_id = O\naws_secret_access_key = OS\n"
        "[other]\naws_access_key_id = wrong\naws_secret_access_key = wrong\n";
    struct profile_case {
        std::string profile, id, secret, token;
    };
    const profile_case cases[] = {
        {"default", "D", "DS", ""}, {"velari", "V", "VS", "VT"}, {"other", "O", "OS", ""},
        {"half", "", "", ""},  // a key without its secret is no credential
        {"absent", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        const auto keys = s3::read_profile(credentials_file, config_file, c.profile);
        if (c.id.empty()) {
            EXPECT_FALSE(keys);
            continue;
        }
        ASSERT_TRUE(keys);
        EXPECT_EQ(keys->access_key_id, c.id);
        EXPECT_EQ(keys->secret_access_key, c.secret);
        EXPECT_EQ(keys->session_token, c.token);
    }
}

TEST(s3_credentials, options_choose_the_source) {
    scoped_env env;
    env.set("AWS_ACCESS_KEY_ID", "ENV");
    env.set("AWS_SECRET_ACCESS_KEY", "ENVS");
    struct choice_case {
        s3::options_map options;
        std::string id;
    };
    const choice_case cases[] = {
        {{{"access_key", "A"}, {"aws_access_key_id", "B"}, {"secret_key", "S"}}, "A"},
        {{{"aws_access_key_id", "B"}, {"aws_secret_access_key", "S"}, {"aws_session_token", "T"}}, "B"},
        {{{"access_key", "A"}}, "ENV"},  // a lone key falls through to the default chain
        {{{"secret_key", "S"}}, "ENV"},
        {{{"profile_name", ""}, {"access_key", "A"}, {"secret_key", "S"}}, "A"},  // an empty profile is none
        {{}, "ENV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(s3::make_credentials_source(c.options, "")->get().access_key_id, c.id);
    }
    EXPECT_EQ(s3::make_credentials_source({{"aws_session_token", "T"}, {"access_key", "A"}, {"secret_key", "S"}}, "")
                  ->get()
                  .session_token,
              "T");
    EXPECT_THROW(s3::make_credentials_source({{"role_arn", "arn"}, {"aws_load_frequency", "often"}}, ""),
                 std::invalid_argument);
    EXPECT_NO_THROW(s3::make_credentials_source({{"role_arn", "arn"}, {"aws_load_frequency", ""}}, ""));

    const auto missing = s3::make_credentials_source({{"profile_name", "nobody"}}, "");
    try {
        missing->get();
        ADD_FAILURE() << "no error";
    } catch (const s3::credentials_unavailable& e) {
        EXPECT_STREQ(e.what(), "[S3] No credentials for profile 'nobody' in the shared credentials and config files");
    }
}

TEST(s3_credentials, default_chain_walks_environment_profile_web_identity_container_and_instance) {
    VELARI_REQUIRE_PEER(fake_s3(), peer);
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("velari-s3-chain-{}", ::getpid());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "credentials") << "[chain]\naws_access_key_id = PROFILE\naws_secret_access_key = S\n";
    std::ofstream(folder / "web-token") << "web-token\n";

    scoped_env env;
    // Every step configured at once: each is taken away in turn to reach the next.
    env.set("AWS_ACCESS_KEY_ID", "ENV");
    env.set("AWS_SECRET_ACCESS_KEY", "S");
    env.set("AWS_SHARED_CREDENTIALS_FILE", (folder / "credentials").string());
    env.set("AWS_PROFILE", "chain");
    env.set("AWS_WEB_IDENTITY_TOKEN_FILE", (folder / "web-token").string());
    env.set("AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/web");
    env.set("AWS_ENDPOINT_URL_STS", peer->endpoint());
    env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", peer->endpoint() + "/container-credentials");
    env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-secret");
    env.set("AWS_EC2_METADATA_DISABLED", "false");
    env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", peer->endpoint());

    const std::pair<const char*, std::vector<std::string>> steps[] = {
        {"ENV", {"AWS_ACCESS_KEY_ID"}},
        {"PROFILE", {"AWS_PROFILE"}},
        {"AKID-web", {"AWS_WEB_IDENTITY_TOKEN_FILE"}},
        {"AKID-container", {"AWS_CONTAINER_CREDENTIALS_FULL_URI"}},
        {"AKID-instance", {"AWS_EC2_METADATA_SERVICE_ENDPOINT"}},
    };
    for (const auto& [expected, remove] : steps) {
        SCOPED_TRACE(expected);
        const auto keys = s3::default_credentials_chain()->get();
        EXPECT_EQ(keys.access_key_id, expected);
        for (const auto& name : remove) env.unset(name);
    }
    // Nothing left: requests go out unsigned (the metadata service now points at a closed port).
    env.set("AWS_EC2_METADATA_SERVICE_ENDPOINT", fmt::format("http://127.0.0.1:{}", free_loopback_port()));
    EXPECT_TRUE(s3::default_credentials_chain()->get().empty());
    std::filesystem::remove_all(folder);
}

// An expiry past what the clock holds once wrapped to 1816: the session counted as expired and
// every request exchanged the token again.
TEST(s3_credentials, a_session_that_expires_in_the_year_9999_is_not_renewed_on_every_request) {
    VELARI_REQUIRE_PEER(fake_s3(), peer);
    const auto folder = std::filesystem::temp_directory_path() / fmt::format("velari-s3-far-{}", ::getpid());
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "web-token") << "web-token-9999\n";
    scoped_env env;
    env.unset("AWS_ACCESS_KEY_ID");
    env.unset("AWS_PROFILE");
    env.set("AWS_SHARED_CREDENTIALS_FILE", (folder / "none").string());
    env.set("AWS_CONFIG_FILE", (folder / "none").string());
    env.set("AWS_WEB_IDENTITY_TOKEN_FILE", (folder / "web-token").string());
    env.set("AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/web");
    env.set("AWS_ENDPOINT_URL_STS", peer->endpoint());

    http::transfer reset;
    reset.verb = http::method::post;
    reset.url = peer->endpoint() + "/_reset";
    http::perform(reset);
    const auto chain = s3::default_credentials_chain();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chain->get().access_key_id, "AKID-web");
    }
    http::transfer count;
    count.url = peer->endpoint() + "/_count/_sts";
    EXPECT_EQ(http::perform(count).body, "1");
    std::filesystem::remove_all(folder);
}

TEST(s3_credentials, container_endpoint_over_plain_http_must_be_local) {
    scoped_env env;
    env.unset("AWS_ACCESS_KEY_ID");
    env.set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://metadata.example/credentials");
    env.set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "secret");
    try {
        s3::default_credentials_chain()->get();
        ADD_FAILURE() << "no error";
    } catch (const s3::credentials_unavailable& e) {
        EXPECT_STREQ(e.what(),
                     "[S3] Refusing container credentials from 'http://metadata.example/credentials': plain HTTP is "
                     "only allowed to this machine or the container host");
    }
}

}  // namespace
}  // namespace velari_test
