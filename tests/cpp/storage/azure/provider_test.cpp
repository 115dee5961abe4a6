// The Azure reader and writer against azurite: the shared cloud behaviour, then what is Azure's
// own (batches, SAS, the error texts, credential renewal, the identity chain's guard).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "azurite.hpp"
#include "storage/azure/factory.hpp"
#include "storage/azure/reader.hpp"
#include "storage/azure/writer.hpp"
#include "storage/cloud/conformance.hpp"
#include "storage/cloud/text.hpp"
#include "storage/factory.hpp"

namespace velari_test {

namespace {

const bool runtime_ready = (use_storage_runtime(), true);

storage::options_map key_credentials(const loopback_peer& peer) {
    return {{"account_key", azurite_key}, {"blob_endpoint", azurite_endpoint(peer)}};
}

// A refresher that hands back the map it is given and counts its calls by mode.
struct counting_refresher {
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> writes = std::make_shared<std::atomic<int>>(0);
    storage::credentials_provider get() const {
        return [reads = reads, writes = writes](const storage::options_map& map, const std::string& mode) {
            ++*(mode == "w" ? writes : reads);
            return async::make_fulfilled_promise(map);
        };
    }
};

std::string root_path(const std::string& unique) { return azurite_account + "/providers/" + unique; }

}  // namespace

cloud_providers make_cloud_providers(const std::string& unique) {
    auto* peer = azurite_environment()->peer();
    if (peer == nullptr) {
        if (running_in_ci()) {
            ADD_FAILURE() << azurite_environment()->unavailable_reason();
        }
        return {};
    }
    azurite_client(*peer).create_container("providers");
    auto writer = storage::make_azure_writer(root_path(unique), key_credentials(*peer), counting_refresher{}.get());
    return {writer->reader(), writer};
}

std::string missing_key_prefix(const std::string& key) { return "[Azure] Key not found:  " + key + " "; }

namespace {

class azure_provider : public ::testing::Test {
protected:
    void SetUp() override {
        peer_ = azurite_environment()->peer();
        if (peer_ == nullptr) {
            if (running_in_ci()) {
                FAIL() << azurite_environment()->unavailable_reason();
            }
            GTEST_SKIP() << azurite_environment()->unavailable_reason();
        }
        azurite_client(*peer_).create_container("providers");
        path_ = root_path(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    loopback_peer* peer_ = nullptr;
    std::string path_;
};

TEST_F(azure_provider, refusals_other_than_a_missing_blob_are_errors) {
    // A wrong key is refused with 403: that is no "absent" answer.
    const storage::options_map wrong = {{"account_key", storage::cloud::base64_encode("not the key")}, {"blob_endpoint", azurite_endpoint(*peer_)}};
    auto reader = storage::make_azure_reader(path_, wrong, counting_refresher{}.get());
    const auto length = wait_error<storage::storage_other_error>(reader->length("k"));
    EXPECT_EQ(length.rfind("[Azure]  Error with codeAuthorizationFailure k ", 0), 0u) << length;
    EXPECT_THROW(wait(reader->exists("k")), storage::storage_other_error);
    EXPECT_THROW(wait(reader->metadata("k")), storage::storage_other_error);

    auto elsewhere = storage::make_azure_reader(azurite_account + "/nocontainer/r", key_credentials(*peer_),
                                                counting_refresher{}.get());
    const auto listing = wait_error<storage::storage_other_error>(elsewhere->list("p/"));
    EXPECT_EQ(listing.rfind("[Azure]  Error with codeContainerNotFound p/ ", 0), 0u) << listing;
}

TEST_F(azure_provider, remove_prefix_deletes_in_batches_deepest_first) {
    auto writer = storage::make_azure_writer(path_, key_credentials(*peer_), counting_refresher{}.get());
    const auto client = azurite_client(*peer_);
    const auto root = path_.substr(azurite_account.size() + std::string("/providers/").size()) + "/";
    for (int i = 0; i < 270; ++i) {  // more than one batch of 256
        client.upload("providers", root + fmt::format("many/{}/leaf", i), "x", false);
    }
    client.upload("providers", root + "many", "the prefix itself", false);
    client.upload("providers", root + "many-more", "kept", false);
    EXPECT_TRUE(wait(writer->remove_prefix("many")));
    const auto left = wait(writer->reader()->list(""));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, "many-more");
}

// Take an infinite lease on a blob, so that deleting it without the lease id is refused.
void lease(const loopback_peer& peer, const std::string& blob) {
    const auto path = "/" + azurite_account + "/providers/" + storage::cloud::percent_encode(blob, true);
    storage::azure::header_list headers = {{"x-ms-date", storage::cloud::http_date(std::chrono::system_clock::now())},
                                           {"x-ms-version", "2021-12-02"},
                                           {"x-ms-lease-action", "acquire"},
                                           {"x-ms-lease-duration", "-1"},
                                           {"Content-Length", "0"}};
    const auto text = storage::azure::shared_key_string_to_sign(azurite_account, "PUT", path, "comp=lease", headers);
    http::transfer request;
    request.verb = http::method::put;
    request.url = fmt::format("http://127.0.0.1:{}{}?comp=lease", peer.port(), path);
    for (const auto& [name, value] : headers) {
        request.headers.emplace(name, value);
    }
    request.headers.emplace("Authorization",
                            storage::azure::shared_key_authorization(azurite_account, azurite_key, text));
    ASSERT_EQ(http::perform(request).status, 201);
}

TEST_F(azure_provider, remove_prefix_reports_every_blob_it_could_not_delete) {
    auto writer = storage::make_azure_writer(path_, key_credentials(*peer_), counting_refresher{}.get());
    for (const char* key : {"d/a", "d/bb", "d/c"}) {
        ASSERT_TRUE(wait(writer->write(key, base::read_buffer::from_string(key))));
    }
    const auto root = path_.substr(azurite_account.size() + std::string("/providers/").size()) + "/";
    lease(*peer_, root + "d/a");
    lease(*peer_, root + "d/c");
    try {
        wait(writer->remove_prefix("d"));
        FAIL() << "leased blobs were deleted";
    } catch (const storage::writer_error& e) {
        EXPECT_EQ(e.details().at("message"), "Failed to delete blobs: d/a, d/c, ");
        EXPECT_EQ(e.details().at("errorCode"), "0");
        EXPECT_EQ(e.details().at("resource"), "");
        EXPECT_EQ(std::string(e.what()), "Storage reader error: resource:  message: Failed to delete blobs: d/a, d/c,  ");
    }
    // The blob that could go is gone; the others stay.
    EXPECT_EQ(wait(writer->reader()->list("d/")).size(), 2u);
}

TEST_F(azure_provider, sas_token_with_the_account_from_the_path) {
    // The account comes from the path; the endpoint is the emulator's.
    const storage::options_map sas = {{"sas_token", azurite_account_sas()}, {"blob_endpoint", azurite_endpoint(*peer_)}};
    auto writer = storage::make_azure_writer(path_, sas, counting_refresher{}.get());
    ASSERT_TRUE(wait(writer->write("k", base::read_buffer::from_string("by sas"))));
    EXPECT_EQ(std::string(wait(writer->reader()->read("k", {0, 0}, {})).string_view()), "by sas");
    EXPECT_FALSE(wait(writer->write_if_absent("k", base::read_buffer::from_string("again"))));
    EXPECT_EQ(writer->url(), "azure://" + path_);
    EXPECT_EQ(writer->url().find("sig="), std::string::npos);
}

TEST_F(azure_provider, credentials_are_renewed_before_they_expire) {
    auto credentials = key_credentials(*peer_);
    credentials["expiration"] = std::to_string(std::time(nullptr) + 200);
    auto modes = std::make_shared<std::vector<std::string>>();
    auto pending = std::make_shared<std::optional<async::producer<storage::options_map>>>();
    storage::credentials_provider refresher = [modes, pending](const storage::options_map&, const std::string& mode) {
        modes->push_back(mode);
        auto [promise, producer] = async::make_pending_promise<storage::options_map>();
        *pending = producer;
        return std::move(promise);
    };
    auto writer = storage::make_azure_writer(path_, credentials, refresher);
    // Two writes while the exchange is due: one exchange, and both wait for it.
    auto first = writer->write("a", base::read_buffer::from_string("1"));
    auto second = writer->write("b", base::read_buffer::from_string("2"));
    EXPECT_EQ(*modes, std::vector<std::string>{"w"});
    EXPECT_FALSE(first.is_ready());
    auto renewed = key_credentials(*peer_);
    renewed["expiration"] = std::to_string(std::time(nullptr) + 7200);
    (*pending)->set_value(renewed);
    EXPECT_TRUE(wait(std::move(first)));
    EXPECT_TRUE(wait(std::move(second)));
    EXPECT_EQ(writer->options().at("expiration"), renewed.at("expiration"));
    // Renewed for two hours: not due again.
    EXPECT_TRUE(wait(writer->write("c", base::read_buffer::from_string("3"))));
    EXPECT_EQ(modes->size(), 1u);

    // Credentials without an expiration are never renewed; a reader asks with "r".
    auto reader = storage::make_azure_reader(path_, key_credentials(*peer_), refresher);
    EXPECT_EQ(wait(reader->length("a")), 1);
    EXPECT_EQ(modes->size(), 1u);
    credentials["expiration"] = std::to_string(std::time(nullptr) - 5);
    auto expired = storage::make_azure_reader(path_, credentials, refresher);
    auto length = expired->length("a");
    EXPECT_EQ(modes->back(), "r");
    (*pending)->set_value(renewed);
    EXPECT_EQ(wait(std::move(length)), 1);
}

TEST_F(azure_provider, a_failed_renewal_fails_its_waiters_and_is_tried_again) {
    auto credentials = key_credentials(*peer_);
    credentials["expiration"] = std::to_string(std::time(nullptr) + 100);
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto pending = std::make_shared<std::optional<async::producer<storage::options_map>>>();
    storage::credentials_provider refresher = [calls, pending](const storage::options_map& map, const std::string&) {
        if (++*calls == 1) {
            auto [promise, producer] = async::make_pending_promise<storage::options_map>();
            *pending = producer;
            return std::move(promise);
        }
        auto renewed = map;
        renewed.erase("expiration");
        return async::make_fulfilled_promise(renewed);
    };
    auto reader = storage::make_azure_reader(path_, credentials, refresher);
    auto starter = reader->length("a");
    auto waiter = reader->length("b");  // arrives while the exchange runs
    ASSERT_TRUE(pending->has_value());
    (*pending)->set_exception(std::make_exception_ptr(storage::storage_access_denied("renewal refused")));
    EXPECT_EQ(wait_error<storage::storage_access_denied>(std::move(starter)), "renewal refused");
    EXPECT_EQ(wait_error<storage::storage_access_denied>(std::move(waiter)), "renewal refused");
    // The gate is open again: the next operation renews and succeeds.
    EXPECT_EQ(wait(reader->length("a")), -1);
    EXPECT_EQ(*calls, 2);
    EXPECT_EQ(wait(reader->length("a")), -1);
    EXPECT_EQ(*calls, 2);  // renewed without an expiration: never again
}

TEST_F(azure_provider, identity_chain_needs_its_environment) {
    for (const char* name : {"MSI_ENDPOINT", "MSI_SECRET", "AZURE_CLIENT_ID", "AZURE_TENANT_ID", "AZURE_CLIENT_SECRET"}) {
        ::unsetenv(name);
    }
    try {
        storage::make_azure_reader("acct/cont/data/ds1", {}, counting_refresher{}.get());
        FAIL() << "built without any credentials";
    } catch (const storage::invalid_azure_credentials_chain& e) {
        EXPECT_STREQ(e.what(), "Azure credentials chain is invalid");
    }
    ::setenv("MSI_SECRET", "", 1);
    auto reader = storage::make_azure_reader("acct/cont/data/ds1", {}, counting_refresher{}.get());
    EXPECT_EQ(reader->url(), "azure://acct/cont/data/ds1");
    ::unsetenv("MSI_SECRET");
}

TEST_F(azure_provider, the_factory_opens_both_schemes) {
    storage::register_azure_provider_factory();
    auto options = key_credentials(*peer_);
    for (const std::string scheme : {"azure://", "az://"}) {
        SCOPED_TRACE(scheme);
        auto reader = storage::make_reader(storage::dataset_url(scheme + path_), options);
        EXPECT_NE(dynamic_cast<storage::azure_reader*>(reader.get()), nullptr);
        EXPECT_EQ(reader->url(), "azure://" + path_ + "/");
        auto writer = storage::make_writer(storage::dataset_url(scheme + path_), options);
        EXPECT_TRUE(wait(writer->write("f", base::read_buffer::from_string("factory"))));
        EXPECT_EQ(wait(reader->length("f")), 7);
    }
}

TEST_F(azure_provider, urls_and_sub_providers) {
    auto reader = storage::make_azure_reader(azurite_account + "/providers/ds", key_credentials(*peer_),
                                             counting_refresher{}.get());
    EXPECT_EQ(reader->url(), "azure://" + azurite_account + "/providers/ds");
    EXPECT_EQ(reader->sub_reader("x")->url(), "azure://" + azurite_account + "/providers/ds/x/");
    auto writer = reader->writer();
    EXPECT_EQ(writer->sub_writer("x")->url(), "azure://" + azurite_account + "/providers/ds/x/");
}

}  // namespace

}  // namespace velari_test
