#include "storage/errors.hpp"
#include "storage/hosted/exchange.hpp"

#include "fake_cloud.hpp"
#include "storage_runtime.hpp"

#include <gtest/gtest.h>

namespace {

using velari_test::wait;
using velari_test::wait_error;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

TEST(credential_exchange, renames_s3_members_and_keeps_what_asks_again) {
    velari_test::hosted_fixture hosted;
    hosted.service->answer(R"({"repo_type": "s3", "creds": {"aws_access_key_id": "A", "token": "T",
                               "region": "R", "expiration": 12.9}})");
    const auto fresh = wait(storage::exchange_link_credentials(
        {{"org_id", "org"}, {"creds_key", "key"}, {"ds_name", "ds"}, {"token", "hosted"}}, "r"));
    EXPECT_EQ(fresh, (storage::options_map{{"aws_access_key_id", "A"},
                                           {"session_token", "T"},
                                           {"region_name", "R"},
                                           {"expiration", "12"},
                                           {"org_id", "org"},
                                           {"token", "hosted"},
                                           {"creds_key", "key"}}));
    // The creds key wins over the dataset name, with five attempts.
    ASSERT_EQ(hosted.service->calls().size(), 1u);
    const auto call = hosted.service->calls()[0];
    EXPECT_EQ(call.kind, "storage_creds");
    EXPECT_EQ(call.name, "key");
    EXPECT_EQ(call.token, "hosted");
    EXPECT_EQ(call.attempts, 5);
}

TEST(credential_exchange, asks_for_dataset_credentials_with_the_mode) {
    velari_test::hosted_fixture hosted;
    hosted.service->answer(R"({"repo_type": "s3", "creds": {"region": "", "session_token": "S", "token": "T"}})");
    const auto fresh = wait(storage::exchange_link_credentials({{"org_id", "o"}, {"ds_name", "d/"}}, "w"));
    EXPECT_EQ(fresh.at("region"), "");  // an empty region stays as it is
    EXPECT_FALSE(fresh.contains("region_name"));
    EXPECT_EQ(fresh.at("session_token"), "S");  // the answer's own session token wins
    EXPECT_EQ(fresh.at("ds_name"), "d/");
    EXPECT_EQ(fresh.at("token"), "");
    const auto call = hosted.service->calls().at(0);
    EXPECT_EQ(call.kind, "dataset_creds");
    EXPECT_EQ(call.mode, "w");
    EXPECT_EQ(call.attempts, 1);
}

TEST(credential_exchange, gives_back_credentials_the_caller_owns) {
    velari_test::hosted_fixture hosted;
    const storage::options_map own{{"aws_access_key_id", "mine"}, {"token", "t"}};
    EXPECT_EQ(wait(storage::exchange_link_credentials(own, "r")), own);
    EXPECT_TRUE(hosted.service->calls().empty());
}

TEST(credential_exchange, never_takes_a_failure_for_credentials) {
    velari_test::hosted_fixture hosted;
    const storage::options_map options{{"org_id", "o"}, {"creds_key", "k"}};
    hosted.service->fail(std::make_exception_ptr(storage::reader_error("/api", 500, "Internal Server Error")));
    EXPECT_THROW(wait(storage::exchange_link_credentials(options, "r")), storage::reader_error);
    // An error body that slipped through as JSON is refused, not handed on as empty credentials.
    hosted.service->answer(R"({"message": "Internal Server Error"})");
    EXPECT_EQ(wait_error<client::exception>(storage::exchange_link_credentials(options, "r")),
              "The hosted service answered without credentials.");
    hosted.service->answer(R"({"repo_type": "s3", "creds": {"flag": true}})");
    EXPECT_EQ(wait_error<client::exception>(storage::exchange_link_credentials(options, "r")),
              "The credential 'flag' of the hosted service's answer has no text form.");
    storage::install_hosted_service(nullptr);
    EXPECT_EQ(wait_error<storage::storage_other_error>(storage::exchange_link_credentials(options, "r")),
              "The hosted service client is not available ");
}

TEST(credential_exchange, reads_storage_types_and_credential_texts) {
    struct type_case {
        std::string_view json;
        storage::reader_type type;
    };
    const type_case cases[] = {
        {R"("s3")", storage::reader_type::s3},       {R"("s3x")", storage::reader_type::s3},
        {R"("s3 anything")", storage::reader_type::s3}, {R"("S3")", storage::reader_type::unknown},
        {R"("gcs")", storage::reader_type::gcs},     {R"("gcs ")", storage::reader_type::unknown},
        {R"("azure")", storage::reader_type::azure}, {R"("cache")", storage::reader_type::cache},
        {R"("http")", storage::reader_type::http},   {R"("file")", storage::reader_type::file},
        {R"("mem")", storage::reader_type::mem},     {R"("s")", storage::reader_type::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage::reader_type_from_json(qen::json::parse(c.json)), c.type) << c.json;
    }
    EXPECT_THROW(storage::reader_type_from_json(qen::json::parse("3")), client::exception);

    const auto creds = qen::json::parse(R"({"a": "text", "n": 7, "f": 12.9, "big": 18446744073709551615,
                                            "skip": null, "none": {}})");
    EXPECT_EQ(client::creds_to_map(creds),
              (storage::options_map{{"a", "text"}, {"n", "7"}, {"f", "12"}, {"big", "18446744073709551615"}}));
    storage::options_map merged{{"a", "caller"}, {"keep", "k"}};
    client::merge_creds(merged, creds);
    EXPECT_EQ(merged.at("a"), "text");
    EXPECT_EQ(merged.at("keep"), "k");
    for (const auto* bad : {R"({"x": [1]})", R"({"x": {"y": 1}})", R"({"x": false})", R"({"x": -1})"}) {
        EXPECT_THROW(client::creds_to_map(qen::json::parse(bad)), client::exception) << bad;
    }
}

}  // namespace
