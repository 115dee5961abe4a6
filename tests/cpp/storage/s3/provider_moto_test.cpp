// The S3 reader and writer on the storage interface, against moto with signatures checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "moto_peer.hpp"
#include "../hostile_keys.hpp"
#include "s3_test_support.hpp"
#include "runtime/async/join.hpp"
#include "storage/errors.hpp"
#include "storage/factory.hpp"
#include "storage/platform.hpp"
#include "storage/s3/s3_provider.hpp"
#include "storage/storage_runtime.hpp"

namespace velari_test {
namespace {

const bool runtime_ready = (use_storage_runtime(), true);

using storage::options_map;

options_map caller_keys(const moto_account& account) {
    return {{"aws_access_key_id", account.user.access_key_id},
            {"aws_secret_access_key", account.user.secret_access_key},
            {"endpoint_url", account.endpoint},
            {"region_name", "us-east-1"}};
}

std::vector<std::string> paths_of(const std::vector<storage::resource_meta>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.path);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(s3_provider, reads_writes_lists_and_removes_with_the_callers_keys) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto writer = storage::s3_writer::create("bkt/data", caller_keys(account), nullptr);
    EXPECT_EQ(writer->url(), "s3://bkt/data");
    ASSERT_TRUE(wait(writer->write("x/y.bin", bytes("0123456789"))));
    ASSERT_TRUE(wait(writer->write("x1", bytes(""))));
    ASSERT_TRUE(wait(writer->write("y", bytes("y"))));

    const auto reader = writer->reader();
    EXPECT_EQ(reader->url(), "s3://bkt/data/");
    struct range_case {
        std::int64_t first, end;
        std::string_view bytes;
    };
    for (const auto& c : {range_case{0, 0, "0123456789"}, range_case{2, 5, "234"}, range_case{7, 0, "789"},
                          range_case{0, 3, "012"}, range_case{5, 5, ""}}) {
        SCOPED_TRACE(fmt::format("{}-{}", c.first, c.end));
        EXPECT_EQ(text_of(wait(reader->read("x/y.bin", {c.first, c.end}, {}))), c.bytes);
    }
    EXPECT_EQ(text_of(wait(reader->read("x1", {0, 0}, {}))), "");

    EXPECT_EQ(wait(reader->length("x/y.bin")), 10);
    EXPECT_EQ(wait(reader->length("x1")), 0);
    EXPECT_EQ(wait(reader->length("nothing")), -1);
    EXPECT_TRUE(wait(reader->exists("x1")));
    EXPECT_FALSE(wait(reader->exists("nothing")));
    const auto meta = wait(reader->metadata("x/y.bin"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->path, "x/y.bin");
    EXPECT_EQ(meta->size, 10);
    EXPECT_EQ(meta->etag, "781e5e245d69b566979b86e28d23f2c7");
    EXPECT_FALSE(wait(reader->metadata("nothing")));

    // The listing matches the plain key prefix; paths are relative to the root.
    EXPECT_EQ(paths_of(wait(reader->list("x"))), (std::vector<std::string>{"x/y.bin", "x1"}));
    EXPECT_EQ(paths_of(wait(reader->list(""))), (std::vector<std::string>{"x/y.bin", "x1", "y"}));
    const auto sub = reader->sub_reader("x");
    EXPECT_EQ(sub->url(), "s3://bkt/data/x/");
    EXPECT_EQ(text_of(wait(sub->read("y.bin", {0, 4}, {}))), "0123");
    EXPECT_EQ(writer->sub_writer("x")->url(), "s3://bkt/data/x/");

    EXPECT_TRUE(wait(writer->remove("x/y.bin")));
    EXPECT_TRUE(wait(writer->remove("x/y.bin")));  // deleting a missing object succeeds
    EXPECT_FALSE(wait(reader->exists("x/y.bin")));
}

TEST(s3_provider, the_storage_factory_opens_s3_urls) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto writer = storage::make_writer(storage::dataset_url("s3://bkt/ds@main"), caller_keys(account));
    ASSERT_TRUE(dynamic_cast<storage::s3_writer*>(writer.get()));
    EXPECT_EQ(writer->url(), "s3://bkt/ds/");
    ASSERT_TRUE(wait(writer->write("k", bytes("v"))));
    const auto reader = storage::make_reader(storage::dataset_url("s3://bkt/ds"), caller_keys(account));
    ASSERT_TRUE(dynamic_cast<storage::s3_reader*>(reader.get()));
    EXPECT_EQ(text_of(wait(reader->read("k", {0, 0}, {}))), "v");
}

TEST(s3_provider, listing_spans_pages) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto writer = storage::s3_writer::create("bkt/ds", caller_keys(account), nullptr);
    std::vector<async::promise<bool>> writes;
    std::vector<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        expected.push_back(fmt::format("chunks/{:04}", i));
        writes.push_back(writer->write(expected.back(), bytes(std::to_string(i))));
    }
    wait(async::combine_all(std::move(writes)));
    ASSERT_TRUE(wait(writer->write("other", bytes("x"))));

    const auto entries = wait(writer->reader()->list("chunks/"));
    EXPECT_EQ(paths_of(entries), expected);  // three pages of 1,000 at most, none repeated
    EXPECT_EQ(entries.size(), 1500u);
}

TEST(s3_provider, listing_and_prefix_removal_need_one_storage_worker) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto writer = storage::s3_writer::create("bkt", caller_keys(account), nullptr);
    for (const char* key : {"gone/a", "gone/b/c", "kept"}) {
        ASSERT_TRUE(wait(writer->write(key, bytes(key))));
    }
    // Pages and deletions are chained to each other, so no request waits on a worker for another
    // request of the same queue.
    const int workers = storage::platform::concurrency();
    storage::platform::set_concurrency(1);
    std::vector<std::string> listed;
    bool removed = false;
    std::string failure;
    try {
        listed = paths_of(wait(writer->reader()->list("")));
        removed = wait(writer->remove_prefix("gone"));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    storage::platform::set_concurrency(workers);
    EXPECT_EQ(listed, (std::vector<std::string>{"gone/a", "gone/b/c", "kept"})) << failure;
    EXPECT_TRUE(removed) << failure;
    EXPECT_EQ(paths_of(wait(writer->reader()->list(""))), std::vector<std::string>{"kept"});
}

TEST(s3_provider, one_key_rule_for_every_request) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    // The reference after "@" is not part of the location; keys are used as given, empty
    // segments included.
    const auto writer = storage::s3_writer::create("bkt/data@main", caller_keys(account), nullptr);
    ASSERT_TRUE(wait(writer->write("a//x", bytes("slash"))));
    const auto reader = writer->reader();
    EXPECT_TRUE(wait(reader->exists("a//x")));
    EXPECT_EQ(wait(reader->length("a//x")), 5);
    EXPECT_EQ(text_of(wait(reader->read("a//x", {0, 0}, {}))), "slash");
    EXPECT_EQ(paths_of(wait(reader->list(""))), std::vector<std::string>{"a//x"});

    const auto plain = storage::s3_reader::create("bkt", caller_keys(account), nullptr);
    EXPECT_EQ(paths_of(wait(plain->list(""))), std::vector<std::string>{"data/a//x"});
    EXPECT_TRUE(wait(writer->remove("a//x")));
    EXPECT_FALSE(wait(reader->exists("a//x")));
}

TEST(s3_provider, keys_that_leave_the_root_are_refused_before_any_request) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto victim = storage::s3_writer::create("bkt/hostile/victim", caller_keys(account), nullptr);
    ASSERT_TRUE(wait(victim->write("x", bytes("kept"))));
    const auto writer = storage::s3_writer::create("bkt/hostile/ds", caller_keys(account), nullptr);
    expect_hostile_keys_refused(writer->reader(), writer, victim->reader());
}

TEST(s3_provider, remove_prefix_matches_whole_segments) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto writer = storage::s3_writer::create("bkt/ds", caller_keys(account), nullptr);
    for (const char* key : {"branch1", "branch1/a", "branch1/b/c", "branch10/a", "branch1.txt", "other/branch1/a"}) {
        ASSERT_TRUE(wait(writer->write(key, bytes(key))));
    }
    EXPECT_TRUE(wait(writer->remove_prefix("branch1")));
    EXPECT_EQ(paths_of(wait(writer->reader()->list(""))),
              (std::vector<std::string>{"branch1.txt", "branch10/a", "other/branch1/a"}));
    EXPECT_TRUE(wait(writer->remove_prefix("nothing")));
    EXPECT_TRUE(wait(writer->remove_prefix("other/")));
    EXPECT_EQ(paths_of(wait(writer->reader()->list(""))), (std::vector<std::string>{"branch1.txt", "branch10/a"}));
}

TEST(s3_provider, create_if_absent_refuses_an_existing_key) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto writer = storage::s3_writer::create("bkt", caller_keys(account), nullptr);
    EXPECT_TRUE(wait(writer->write_if_absent("log/0001", bytes("first"))));
    EXPECT_FALSE(wait(writer->write_if_absent("log/0001", bytes("second"))));
    EXPECT_EQ(text_of(wait(writer->reader()->read("log/0001", {0, 0}, {}))), "first");
}

TEST(s3_provider, failures_map_to_storage_errors) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto reader = storage::s3_reader::create("bkt/data", caller_keys(account), nullptr);
    EXPECT_EQ(wait_error<storage::storage_key_not_found>(reader->read("k", {0, 0}, {})),
              "[S3] Key not found:  k The specified key does not exist. ");
    const auto no_bucket = storage::s3_reader::create("nobucket", caller_keys(account), nullptr);
    EXPECT_EQ(wait_error<storage::storage_key_not_found>(no_bucket->list("p")),
              "[S3] Key not found:  p The specified bucket does not exist ");

    // A wrong secret is refused at once: a refusal is neither "absent" nor worth a retry.
    auto wrong = caller_keys(account);
    wrong["aws_secret_access_key"] = "wrong";
    const auto refused = storage::s3_reader::create("bkt/data", wrong, nullptr);
    const std::string signature_error =
        "[S3] SIGNATURE_DOES_NOT_MATCH k The request signature we calculated does not match the signature you "
        "provided. Check your key and signing method. ";
    EXPECT_EQ(wait_error<storage::storage_other_error>(refused->read("k", {0, 0}, {})), signature_error);
    // HEAD replies carry no body: the status alone tells the refusal.
    EXPECT_EQ(wait_error<storage::storage_access_denied>(refused->length("k")), "[S3] Access denied: k HTTP status 403 ");
    EXPECT_THROW(wait(refused->exists("k")), storage::storage_access_denied);
    EXPECT_THROW(wait(refused->writer()->write("k", bytes("v"))), storage::storage_other_error);
}

TEST(s3_provider, region_is_discovered_from_the_configured_endpoint) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "abroad", "eu-central-1");
    auto options = caller_keys(account);
    options.erase("region_name");
    const auto reader = storage::s3_reader::create("abroad/data", options, nullptr);
    EXPECT_EQ(reader->options().at("region_name"), "eu-central-1");
    EXPECT_FALSE(wait(reader->exists("k")));  // signed for that region, and accepted
}

TEST(s3_provider, credentials_from_environment_profile_and_assumed_role) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const options_map endpoint_only{{"endpoint_url", account.endpoint}, {"region_name", "us-east-1"}};
    {
        scoped_env env;
        env.set("AWS_ACCESS_KEY_ID", account.user.access_key_id);
        env.set("AWS_SECRET_ACCESS_KEY", account.user.secret_access_key);
        const auto writer = storage::s3_writer::create("bkt", endpoint_only, nullptr);
        EXPECT_TRUE(wait(writer->write("from-env", bytes("e"))));

        // A role is assumed with the chain's keys, at the configured endpoint.
        auto role = endpoint_only;
        role["role_arn"] = account.role_arn;
        const auto assumed = storage::s3_writer::create("bkt", role, nullptr);
        EXPECT_TRUE(wait(assumed->write("from-role", bytes("r"))));
        EXPECT_EQ(text_of(wait(assumed->reader()->read("from-env", {0, 0}, {}))), "e");
    }
    {
        const auto folder = std::filesystem::temp_directory_path() / fmt::format("velari-s3-profile-{}", ::getpid());
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "credentials") << "[default]\naws_access_key_id = wrong\naws_secret_access_key = wrong\n"
                                              << "[velari]\naws_access_key_id = " << account.user.access_key_id
                                              << "\naws_secret_access_key = " << account.user.secret_access_key << "\n";
        scoped_env env;
        env.set("AWS_SHARED_CREDENTIALS_FILE", (folder / "credentials").string());
        auto profile = endpoint_only;
        profile["profile_name"] = "velari";
        profile["aws_access_key_id"] = "ignored";  // a profile wins over keys
        profile["aws_secret_access_key"] = "ignored";
        const auto reader = storage::s3_reader::create("bkt", profile, nullptr);
        EXPECT_EQ(text_of(wait(reader->read("from-role", {0, 0}, {}))), "r");
        std::filesystem::remove_all(folder);
    }
    // Nothing configured anywhere: requests go out unsigned and the bucket refuses them.
    const auto anonymous = storage::s3_reader::create("bkt", endpoint_only, nullptr);
    EXPECT_THROW(wait(anonymous->read("from-env", {0, 0}, {})), storage::exception);
}

}  // namespace
}  // namespace velari_test
