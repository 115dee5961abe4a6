#include "storage/errors.hpp"
#include "storage/hosted/link_provider.hpp"
#include "storage/hosted/links_factory.hpp"

#include "fake_cloud.hpp"
#include "nginx_peer.hpp"
#include "storage_runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace {

using velari_test::wait;

velari_test::peer_environment* const nginx = velari_test::nginx_environment();
const bool runtime_ready = (velari_test::use_storage_runtime(), true);

std::string text(async::promise<base::read_buffer> read) {
    return std::string(wait(std::move(read)).string_view());
}

TEST(link_provider, cuts_links_to_the_keys_of_their_readers) {
    struct key_case {
        std::string_view link, key;
    };
    const key_case cases[] = {
        {"s3://bucket/path/x", "bucket/path/x"}, {"s3://bucket", "bucket"},     {"s3://", ""},
        {"gs://b/o", "b/o"},                     {"gcp://bucket/obj", "bucket/obj"}, {"gcs://b/o", "b/o"},
        {"az://acct/cont/dir/f.png", "dir/f.png"}, {"azure://acct/cont", "azure://acct/cont"},
        {"azure://acct/cont/", ""},              {"https://host", ""},          {"https://host/a/b.jpg", "a/b.jpg"},
        {"S3://b/x", "S3://b/x"},                {"file:///tmp/x.png", "tmp/x.png"}, {"rel/x.png", "rel/x.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client::link_storage_provider::key_for(std::string(c.link)), c.key) << c.link;
    }
}

TEST(link_provider, keeps_one_reader_per_bucket_and_origin) {
    VELARI_REQUIRE_PEER(nginx, peer);
    velari_test::fake_clouds clouds;
    velari_test::nginx_site_instance().put_file("links/a.txt", "web sample");

    auto holder = std::make_shared<velari_test::fake_cloud_reader>("s3", "", storage::options_map{{"key", "K"}},
                                                                   nullptr);
    auto provider = std::make_shared<client::link_storage_provider>(holder);
    EXPECT_EQ(text(provider->read(peer->endpoint() + "/links/a.txt", {0, 3}, {})), "web");
    EXPECT_EQ(text(provider->read(peer->endpoint() + "/links/a.txt", {4, 0}, {})), "sample");
    EXPECT_EQ(wait(provider->length(peer->endpoint() + "/links/none.txt")), -1);

    EXPECT_EQ(wait(provider->length("s3://b/x")), -1);
    EXPECT_EQ(wait(provider->length("s3://b/y")), -1);
    EXPECT_EQ(wait(provider->length("s3://c/x")), -1);
    EXPECT_EQ(wait(provider->length("s3://")), -1);
    ASSERT_EQ(clouds.s3->readers.size(), 3u);
    EXPECT_EQ(clouds.s3->region_requests, (std::vector<std::string>{"b", "c"}));  // none for the empty bucket
    const auto& first = clouds.s3->readers[0];
    EXPECT_EQ(first->location(), "");
    EXPECT_EQ(first->options(), (storage::options_map{{"key", "K"}, {"region_name", "region-of-b"}}));
    EXPECT_EQ(clouds.s3->readers[2]->options().at("region_name"), "us-east-1");
}

TEST(link_provider, reads_local_links_only_under_an_allowed_root) {
    char folder_name[] = "/tmp/velari-links-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folder_name);
    std::ofstream(folder / "x.png") << "pixels";

    auto refused = std::make_shared<client::link_storage_provider>(nullptr, nullptr, nullptr, std::nullopt);
    try {
        refused->read((folder / "x.png").string(), {0, 0}, {});
        FAIL() << "expected a refusal";
    } catch (const storage::exception& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot read the local link '" + (folder / "x.png").string() +
                      "': local links are not allowed (set a folder for local links first).");
    }

    auto allowed = std::make_shared<client::link_storage_provider>(nullptr, nullptr, nullptr, folder.string());
    EXPECT_EQ(text(allowed->read("x.png", {0, 0}, {})), "pixels");
    EXPECT_EQ(text(allowed->read("file://x.png", {0, 3}, {})), "pixels");
    EXPECT_THROW(wait(allowed->read("../etc/passwd", {0, 0}, {})), storage::invalid_key);

    client::set_local_links_root("/");
    auto everywhere = std::make_shared<client::link_storage_provider>();
    EXPECT_EQ(text(everywhere->read("file://" + (folder / "x.png").string(), {0, 0}, {})), "pixels");
    client::set_local_links_root(std::nullopt);
    std::filesystem::remove_all(folder);
}

TEST(link_provider, refuses_what_a_link_provider_cannot_do) {
    auto provider = std::make_shared<client::link_storage_provider>();
    try {
        provider->list("x");
        FAIL() << "expected reader_error";
    } catch (const storage::reader_error& e) {
        EXPECT_EQ(e.details().at("errorCode"), "501");
        EXPECT_EQ(e.details().at("message"), "not_implemented");
    }
    EXPECT_THROW(provider->metadata("x"), storage::reader_error);
    try {
        provider->sub_reader("d");
        FAIL() << "expected storage::exception";
    } catch (const storage::exception& e) {
        EXPECT_STREQ(e.what(), "Can't create link_storage_provider for subpath.");
    }
    EXPECT_EQ(provider->writer(), nullptr);
    EXPECT_EQ(provider->url(), "");
    EXPECT_THROW(provider->read("gs://b/o", {0, 0}, {}), storage::exception);  // no GCS credentials
}

struct delivered {
    std::shared_ptr<storage::reader> provider;
    std::exception_ptr error;
};

delivered resolve(const client::links_factory& factory, const std::string& org, const std::string& key) {
    auto done = std::make_shared<std::promise<delivered>>();
    auto future = done->get_future();
    factory(org, key, [done](std::shared_ptr<storage::reader> provider, std::exception_ptr error) {
        done->set_value({std::move(provider), std::move(error)});
    });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("the links factory never called back");
    }
    return future.get();
}

TEST(links_factory, builds_providers_from_stored_credentials) {
    velari_test::hosted_fixture hosted;
    velari_test::fake_clouds clouds;
    const auto factory = client::generate_links_factory("hosted-token");

    const auto empty_org = resolve(factory, "", "key");
    EXPECT_NE(empty_org.provider, nullptr);
    EXPECT_EQ(empty_org.error, nullptr);
    EXPECT_TRUE(hosted.service->calls().empty());

    hosted.service->answer(R"({"repo_type": "gcs", "creds": {"type": "service_account", "n": 1}})");
    const auto gcs = resolve(factory, "org", "key");
    EXPECT_EQ(gcs.error, nullptr);
    ASSERT_EQ(clouds.gcs->readers.size(), 1u);
    EXPECT_EQ(clouds.gcs->readers[0]->options(),
              (storage::options_map{{"json_credentials", R"({"type":"service_account","n":1})"},
                                    {"org_id", "org"},
                                    {"creds_key", "key"},
                                    {"token", "hosted-token"}}));
    const auto call = hosted.service->calls().at(0);
    EXPECT_EQ(call.kind, "storage_creds");
    EXPECT_EQ(call.attempts, 1);
    EXPECT_EQ(call.token, "hosted-token");

    hosted.service->answer(R"({"repo_type": "s3", "creds": {"token": "cloud-session"}})");
    resolve(factory, "org", "key");
    ASSERT_EQ(clouds.s3->readers.size(), 1u);
    EXPECT_EQ(clouds.s3->readers[0]->options().at("token"), "cloud-session");  // the answer's token is kept
}

TEST(links_factory, falls_back_to_a_provider_without_credentials) {
    velari_test::hosted_fixture hosted;
    velari_test::fake_clouds clouds;
    const auto factory = client::generate_links_factory("t");
    for (const auto* answer : {R"({"repo_type": "http", "creds": {}})", R"({"repo_type": "file"})",
                               R"({"creds": {"a": "b"}})", R"([1, 2])"}) {
        hosted.service->answer(answer);
        const auto result = resolve(factory, "org", "key");
        EXPECT_NE(result.provider, nullptr) << answer;
        EXPECT_EQ(result.error, nullptr) << answer;
    }
    EXPECT_TRUE(clouds.s3->readers.empty());

    hosted.service->fail(std::make_exception_ptr(storage::reader_error("/api", 500, "Internal Server Error")));
    const auto failed = resolve(factory, "org", "key");
    EXPECT_NE(failed.provider, nullptr);
    EXPECT_THROW(std::rethrow_exception(failed.error), storage::reader_error);

    hosted.service->answer(R"({"repo_type": 5})");
    const auto malformed = resolve(factory, "org", "key");
    EXPECT_NE(malformed.provider, nullptr);
    EXPECT_THROW(std::rethrow_exception(malformed.error), client::exception);
}

}  // namespace
