#include "service/backend/client.hpp"
#include "service/backend/install.hpp"
#include "storage/hosted/exchange.hpp"
#include "storage/hosted/open.hpp"
#include "storage/hosted/service.hpp"

#include "hosted_peer.hpp"

#include <cstdlib>

namespace {

using velari_test::header_values;
using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

TEST(hosted_install, storage_opens_hosted_datasets_through_the_installed_client) {
    VELARI_REQUIRE_HOSTED(fake);
    ::setenv("NORVANE_TOKEN", "env-secret", 1);
    ::setenv("NORVANE_API_URL", fake.url().c_str(), 1);
    backend::install_hosted_service();
    ::unsetenv("NORVANE_API_URL");
    EXPECT_EQ(backend::backend::instance().api_url(), fake.url());

    fake.script({{200, R"({"path":"mem://hosted-install/cats","repo_type":"mem","creds":{},"mode":"rw"})"},
                 {200, R"({"repo_type":"mem","creds":{"k":"v"}})"}});
    const auto reader = wait(storage::create_reader(storage::dataset_url("ov://acme/cats"), {}));
    ASSERT_NE(reader, nullptr);
    const auto fresh =
        wait(storage::exchange_link_credentials({{"org_id", "acme"}, {"creds_key", "key 1"}, {"token", "t"}}, "r"));
    EXPECT_EQ(fresh.at("k"), "v");

    const auto sent = fake.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get("path").as_string(), "/api/org/acme/ds/cats/creds?no_cache=True&mode=r");
    EXPECT_EQ(header_values(sent[0], "authorization"), std::vector<std::string>{"Bearer env-secret"});
    EXPECT_EQ(sent[1].get("path").as_string(), "/api/org/acme/storage/name?query=key%201");
    EXPECT_EQ(header_values(sent[1], "authorization"), std::vector<std::string>{"Bearer t"});

    // An error status reaches the storage layer as an error, never as credentials.
    fake.script({{500, R"({"creds":{"k":"stale"}})"}});
    EXPECT_THROW(wait(storage::current_hosted_service()->dataset_creds("acme", "cats", "t", "")), backend::exception);
    try {
        storage::current_hosted_service()->reject_dataset_path("ov://acme");
        ADD_FAILURE() << "a path without a dataset was accepted";
    } catch (const backend::incorrect_mirel_path_error& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid hosted dataset path 'ov://acme': expected ov://<organisation>/<dataset> or "
                     "mirel://<organisation>/<dataset>.");
    }
    ::unsetenv("NORVANE_TOKEN");

    // Around a fork the client is dropped and rebuilt over the same URL, with the provider read again.
    const auto before = backend::backend::instance().current();
    EXPECT_FALSE(before->azure_provider());
    backend::prepare_fork();
    EXPECT_THROW(backend::backend::instance().current(), backend::exception);
    ::setenv("NORVANE_AUTH_PROVIDER", "Azure", 1);
    backend::after_fork();
    ::unsetenv("NORVANE_AUTH_PROVIDER");
    const auto after = backend::backend::instance().current();
    EXPECT_NE(after, before);
    EXPECT_TRUE(after->azure_provider());
    EXPECT_EQ(after->http_client().base_url(), fake.url());
    backend::after_fork();  // a second call keeps the client
    EXPECT_EQ(backend::backend::instance().current(), after);
    storage::install_hosted_service(nullptr);
}

}  // namespace
