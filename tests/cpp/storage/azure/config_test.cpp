#include "storage/azure/config.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using credentials = std::map<std::string, std::string>;

const std::string standard_a1 = "https://a1.blob.core.windows.net";

struct config_case {
    const char* name;
    credentials map;
    std::string path;
    std::string account, container, root, endpoint;
};

TEST(azure_config, account_container_root_and_endpoint) {
    const config_case cases[] = {
        {"path only", {}, "acct/cont/data/ds1", "acct", "cont/", "data/ds1/", ""},
        {"trailing slash", {}, "acct/cont/", "acct", "cont/", "", ""},
        {"no slash after container keeps the path as root", {}, "acct/cont", "acct", "cont", "acct/cont/", ""},
        {"account only", {}, "acct", "acct", "", "acct/", ""},
        {"collapsed root", {}, "acct/cont/a//b", "acct", "cont/", "a/b/", ""},
        {"map account wins, SAS appended verbatim",
         {{"account_name", "a1"}, {"sas_token", "sv=1&sig=x%2B"}},
         "zz/c1/r",
         "a1",
         "c1/",
         "r/",
         standard_a1 + "?sv=1&sig=x%2B"},
        {"account alone gives a bare question mark", {{"account_name", "a1"}}, "", "a1", "", "", standard_a1 + "?"},
        {"container name only", {{"container_name", "c9"}}, "", "", "c9/", "", ""},
        {"the path replaces the container name", {{"container_name", "c9"}}, "a/c2/r", "a", "c2/", "r/", ""},
        {"explicit endpoint", {{"account_name", "a1"}, {"account_key", "a2V5"}, {"blob_endpoint", "http://e"}},
         "",
         "a1",
         "",
         "",
         "http://e?"},
        // An account named only by the path still reaches its standard endpoint with a SAS
        // token or a key, instead of dropping them.
        {"SAS with the account from the path", {{"sas_token", "sig=1"}}, "acct/cont/r", "acct", "cont/", "r/",
         "https://acct.blob.core.windows.net?sig=1"},
        {"key with the account from the path", {{"account_key", "a2V5"}}, "acct/cont/r", "acct", "cont/", "r/",
         "https://acct.blob.core.windows.net?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = storage::make_azure_client_config(c.map, c.path);
        EXPECT_EQ(config.account, c.account);
        EXPECT_EQ(config.container, c.container);
        EXPECT_EQ(config.root, c.root);
        EXPECT_EQ(config.endpoint, c.endpoint);
        EXPECT_EQ(config.blob_options.max_retries, 5);
        EXPECT_EQ(config.blob_options.retry_delay, std::chrono::milliseconds(1000));
        EXPECT_EQ(config.blob_options.max_retry_delay, std::chrono::milliseconds(1000));
    }
}

TEST(azure_config, expiration_and_due_test) {
    using namespace std::chrono;
    const auto now = time_point_cast<microseconds>(system_clock::now());
    auto at = [](const std::string& text) {
        return storage::make_azure_client_config({{"expiration", text}}, "a/c/").expiration;
    };
    EXPECT_FALSE(storage::make_azure_client_config({}, "a/c/").expiration);
    EXPECT_EQ(at("1800000000")->time_since_epoch(), seconds(1800000000));
    EXPECT_EQ(at(" 1800000000.75")->time_since_epoch(), seconds(1800000000));
    const auto word = *at("soon");
    EXPECT_GE(word, now + seconds(3599));
    EXPECT_LE(word, now + seconds(3700));
    EXPECT_THROW(at("123456789012345678901234567890"), std::out_of_range);

    auto due_in = [&](seconds left) {
        storage::azure_client_config config;
        config.expiration = time_point_cast<microseconds>(system_clock::now()) + left;
        return storage::azure_config_due(config);
    };
    EXPECT_TRUE(due_in(seconds(300)));
    EXPECT_TRUE(due_in(seconds(-5)));
    EXPECT_FALSE(due_in(seconds(302)));
    EXPECT_FALSE(storage::azure_config_due(storage::azure_client_config{}));
}

TEST(azure_config, ca_file_when_given) {
    EXPECT_EQ(storage::make_azure_client_config({{"ca_file", "/etc/x.pem"}}, "a/c/").blob_options.ca_file,
              "/etc/x.pem");
    EXPECT_EQ(storage::make_azure_client_config({{"ca_file", ""}}, "a/c/").blob_options.ca_file, "");
}

}  // namespace
