#include "storage/azure/client.hpp"

#include <gtest/gtest.h>

#include <random>

#include "azurite.hpp"

namespace {

using namespace storage::azure;
using velari_test::azurite_environment;

storage::azure_blob_options no_retries() {
    storage::azure_blob_options options;
    options.max_retries = 0;
    return options;
}

class azure_client : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = azurite_environment()->peer();
        if (peer_ == nullptr) {
            if (velari_test::running_in_ci()) {
                FAIL() << azurite_environment()->unavailable_reason();
            }
            GTEST_SKIP() << azurite_environment()->unavailable_reason();
        }
        velari_test::azurite_client(*peer_).create_container("client");
    }

    blob_service_client sas_client(const std::string& permissions) const {
        return blob_service_client(velari_test::azurite_endpoint(*peer_) + "?" +
                                       velari_test::azurite_account_sas(permissions),
                                   "", "", nullptr, no_retries());
    }

    velari_test::loopback_peer* peer_ = nullptr;
};

template <class F>
service_error service_error_of(F&& f) {
    try {
        f();
    } catch (const service_error& e) {
        return e;
    }
    ADD_FAILURE() << "no service error";
    return service_error(0, "", "");
}

TEST_F(azure_client, shared_key_round_trip_ranges_and_properties) {
    const auto client = velari_test::azurite_client(*peer_);
    EXPECT_EQ(client.authentication(), blob_service_client::auth::shared_key);
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    client.upload("client/", "dir/a b+c", data, false);

    const auto properties = client.get_properties("client/", "dir/a b+c");
    EXPECT_EQ(properties.size, 40);
    EXPECT_EQ(properties.blob_type, "BlockBlob");
    EXPECT_FALSE(properties.etag.empty());
    EXPECT_GT(properties.last_modified.time_since_epoch().count(), 0);

    EXPECT_EQ(client.download("client", "dir/a b+c", std::nullopt).bytes, data);
    const auto part = client.download("client", "dir/a b+c", std::make_pair(int64_t(10), int64_t(20)));
    EXPECT_EQ(part.bytes, "abcdefghij");
    EXPECT_EQ(part.announced_length, 10);
    // A range past the end gives what there is.
    EXPECT_EQ(client.download("client", "dir/a b+c", std::make_pair(int64_t(30), int64_t(130))).bytes, "uvwxyzABCD");

    // An empty blob.
    client.upload("client", "empty", "", false);
    EXPECT_EQ(client.get_properties("client", "empty").size, 0);
    EXPECT_EQ(client.download("client", "empty", std::nullopt).bytes, "");
}

TEST_F(azure_client, errors_carry_status_and_code) {
    const auto client = velari_test::azurite_client(*peer_);
    const auto missing = service_error_of([&] { client.get_properties("client", "no/such/blob"); });
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.code, "BlobNotFound");  // from x-ms-error-code: a HEAD reply has no body

    const auto download = service_error_of([&] { client.download("client", "no/such/blob", std::nullopt); });
    EXPECT_EQ(download.code, "BlobNotFound");
    EXPECT_FALSE(download.service_message.empty());

    const auto container = service_error_of([&] { client.list_blobs("nocontainer", "", "", 10); });
    EXPECT_EQ(container.code, "ContainerNotFound");

    const blob_service_client wrong_key(velari_test::azurite_endpoint(*peer_), velari_test::azurite_account,
                                        storage::cloud::base64_encode("not the key"), nullptr, no_retries());
    EXPECT_EQ(service_error_of([&] { wrong_key.get_properties("client", "x"); }).status, 403);

    EXPECT_THROW(blob_service_client("http://x", "a", "not base64!", nullptr, {}), storage::cloud::invalid_encoding);
}

TEST_F(azure_client, conditional_create_is_refused_for_an_existing_blob) {
    const auto client = velari_test::azurite_client(*peer_);
    client.upload("client", "once", "first", true);
    const auto refused = service_error_of([&] { client.upload("client", "once", "second", true); });
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.code, "BlobAlreadyExists");
    EXPECT_EQ(client.download("client", "once", std::nullopt).bytes, "first");
    client.upload("client", "once", "third", false);
    EXPECT_EQ(client.download("client", "once", std::nullopt).bytes, "third");
}

TEST_F(azure_client, listing_pages_and_deletes) {
    const auto client = velari_test::azurite_client(*peer_);
    for (const char* name : {"list/a", "list/b/c", "list/b/d", "list/e", "listing"}) {
        client.upload("client", name, name, false);
    }
    std::vector<std::string> names;
    std::string marker;
    int pages = 0;
    do {
        auto page = client.list_blobs("client", "list/", marker, 2);
        for (const auto& blob : page.blobs) {
            names.push_back(blob.name);
            EXPECT_EQ(blob.size, static_cast<int64_t>(blob.name.size()));
        }
        marker = page.next_marker;
        ++pages;
    } while (!marker.empty());
    EXPECT_EQ(names, (std::vector<std::string>{"list/a", "list/b/c", "list/b/d", "list/e"}));
    EXPECT_EQ(pages, 2);

    EXPECT_TRUE(client.delete_blob("client", "list/a"));
    EXPECT_EQ(service_error_of([&] { client.delete_blob("client", "list/a"); }).code, "BlobNotFound");

    const auto replies = client.delete_batch("client", {"list/b/c", "list/missing", "list/e"});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].status, 202);
    EXPECT_EQ(replies[1].status, 404);
    EXPECT_EQ(replies[1].error_code, "BlobNotFound");
    EXPECT_EQ(replies[2].status, 202);
    const auto left = client.list_blobs("client", "list/", "", 100).blobs;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "list/b/d");
}

TEST_F(azure_client, staged_upload_above_the_single_request_limit) {
    auto options = no_retries();
    options.single_upload_limit = 1000;
    options.block_size = 256;
    const blob_service_client client(velari_test::azurite_endpoint(*peer_), velari_test::azurite_account,
                                     velari_test::azurite_key, nullptr, options);
    std::mt19937 random(7);
    std::string data(2900, '\0');
    for (auto& c : data) {
        c = static_cast<char>(random());
    }
    client.upload("client", "staged", data, false);
    EXPECT_EQ(client.download("client", "staged", std::nullopt).bytes, data);
    // The conditional form commits nothing over an existing blob.
    EXPECT_EQ(service_error_of([&] { client.upload("client", "staged", data.substr(0, 1500), true); }).status, 409);
    EXPECT_EQ(client.get_properties("client", "staged").size, 2900);
}

TEST_F(azure_client, sas_token_grants_what_it_names) {
    const auto writer = sas_client("rwdlac");
    EXPECT_EQ(writer.authentication(), blob_service_client::auth::sas_or_anonymous);
    writer.upload("client", "sas/x", "by sas", false);
    EXPECT_EQ(writer.download("client", "sas/x", std::nullopt).bytes, "by sas");
    EXPECT_EQ(writer.list_blobs("client", "sas/", "", 10).blobs.size(), 1u);
    // (azurite refuses batch requests under an account SAS, so batches are tested with shared keys.)
    EXPECT_TRUE(writer.delete_blob("client", "sas/x"));

    const auto reader = sas_client("rl");
    EXPECT_EQ(service_error_of([&] { reader.upload("client", "sas/y", "no", false); }).status, 403);

    const blob_service_client anonymous(velari_test::azurite_endpoint(*peer_) + "?", "", "", nullptr, no_retries());
    EXPECT_GE(service_error_of([&] { anonymous.get_properties("client", "once"); }).status, 401);
}

}  // namespace
