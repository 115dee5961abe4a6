#include "storage/azure/identity.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "storage/cloud/lazy_peer.hpp"

namespace {

using namespace storage::azure;

velari_test::lazy_peer* const token_server = [] {
    static velari_test::lazy_peer peer(
        {"loopback Azure token server",
         {"/usr/bin/python3", VELARI_SOURCE_DIR "/tests/support/azure_token_server.py", "--port", "{port}"},
         std::chrono::seconds(30),
         {}});
    return &peer;
}();

int grants(const velari_test::loopback_peer& peer) {
    http::transfer request;
    request.url = peer.endpoint() + "/_test/grants";
    const auto body = http::perform(request).body;
    return std::stoi(body.substr(body.find(':') + 1));
}

std::string failure_of(token_credential& credential) {
    try {
        credential.token();
    } catch (const authentication_error& e) {
        return e.what();
    }
    ADD_FAILURE() << "a token was issued";
    return {};
}

TEST(azure_identity, client_secret_grant_is_cached) {
    VELARI_REQUIRE_PEER(token_server, peer);
    auto credential = make_client_secret_credential(peer->endpoint() + "/", "tenant-1", "client-1", "secret-1", "");
    const auto before = grants(*peer);
    const auto token = credential->token();
    EXPECT_EQ(token.rfind("az-", 0), 0u);
    EXPECT_EQ(credential->token(), token);
    EXPECT_EQ(grants(*peer), before + 1);

    auto wrong = make_client_secret_credential(peer->endpoint(), "tenant-1", "client-1", "not-the-secret", "");
    EXPECT_EQ(failure_of(*wrong),
              "The client-secret credential got no token (status 401): Invalid client secret provided.");
}

TEST(azure_identity, managed_identity_endpoints) {
    VELARI_REQUIRE_PEER(token_server, peer);
    EXPECT_EQ(make_managed_identity_credential(peer->endpoint() + "/msi/token", "msi-secret-1", "")->token().rfind("az-", 0),
              0u);
    EXPECT_EQ(make_managed_identity_credential(peer->endpoint() + "/metadata/identity/oauth2/token", "", "")
                  ->token()
                  .rfind("az-", 0),
              0u);
    EXPECT_EQ(failure_of(*make_managed_identity_credential(peer->endpoint() + "/msi/token", "wrong", "")),
              "The managed-identity credential got no token (status 400): Bad managed-identity request");
}

TEST(azure_identity, environment_chain_falls_back_in_order) {
    VELARI_REQUIRE_PEER(token_server, peer);
    ::setenv("AZURE_AUTHORITY_HOST", peer->endpoint().c_str(), 1);
    ::setenv("AZURE_TENANT_ID", "tenant-1", 1);
    ::setenv("AZURE_CLIENT_ID", "client-1", 1);
    ::setenv("AZURE_CLIENT_SECRET", "not-the-secret", 1);
    ::setenv("MSI_ENDPOINT", (peer->endpoint() + "/msi/token").c_str(), 1);
    ::setenv("MSI_SECRET", "msi-secret-1", 1);
    EXPECT_TRUE(identity_chain_allowed());
    // The client secret is refused; the managed identity answers.
    EXPECT_EQ(make_environment_chain("")->token().rfind("az-", 0), 0u);

    ::setenv("MSI_SECRET", "wrong", 1);
    EXPECT_EQ(failure_of(*make_environment_chain("")),
              "No Azure credential of the chain gave a token: The client-secret credential got no token (status "
              "401): Invalid client secret provided.; The managed-identity credential got no token (status 400): "
              "Bad managed-identity request");
    for (const char* name : {"AZURE_AUTHORITY_HOST", "AZURE_TENANT_ID", "AZURE_CLIENT_ID", "AZURE_CLIENT_SECRET",
                             "MSI_ENDPOINT", "MSI_SECRET"}) {
        ::unsetenv(name);
    }
    EXPECT_FALSE(identity_chain_allowed());
}

}  // namespace
