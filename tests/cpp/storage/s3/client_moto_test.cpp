// The S3 and STS client against moto with signatures checked: every request below is signed by
// our signer and verified by the server.
#include <gtest/gtest.h>

#include "moto_peer.hpp"
#include "storage/s3/client.hpp"
#include "storage/s3/sts.hpp"

namespace velari_test {

namespace {

[[maybe_unused]] const auto* const registered = moto();

using storage::s3::client;
using storage::s3::client_config;

client make_client(const moto_account& account, storage::s3::credentials keys, const std::string& region = "us-east-1") {
    client_config config;
    config.region = region;
    config.endpoint = account.endpoint;
    return client(config, storage::s3::static_credentials(std::move(keys)));
}

TEST(s3_client, signatures_are_checked) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    EXPECT_TRUE(make_client(account, account.user).put_object("bkt", "k", "v", false).ok());

    struct bad_key_case {
        storage::s3::credentials keys;
        std::string_view code;
    };
    const bad_key_case cases[] = {
        {{account.user.access_key_id, "wrong-secret", ""}, "SignatureDoesNotMatch"},
        {{"AKIDUNKNOWN", account.user.secret_access_key, ""}, "InvalidAccessKeyId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto got = make_client(account, c.keys).get_object("bkt", "k", {0, 0});
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().status, 403);
        EXPECT_EQ(got.error().name, c.code);
        EXPECT_FALSE(storage::is_retryable_s3_error(got.error()));
    }
}

TEST(s3_client, objects_round_trip_with_ranges_heads_and_conditions) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const client s3 = make_client(account, account.user);
    const std::string key = "dir/a b+c@d~e.bin";  // every byte class the path encoding treats
    ASSERT_TRUE(s3.put_object("bkt", key, "0123456789", false).ok());

    struct range_case {
        std::int64_t first, end;
        std::string_view bytes;
    };
    for (const auto& c : {range_case{0, 0, "0123456789"}, range_case{2, 5, "234"}, range_case{7, 0, "789"},
                          range_case{0, 1, "0"}}) {
        SCOPED_TRACE(fmt::format("{}-{}", c.first, c.end));
        const auto got = s3.get_object("bkt", key, {c.first, c.end});
        ASSERT_TRUE(got.ok()) << got.error().message;
        EXPECT_EQ(got.value(), c.bytes);
    }

    const auto head = s3.head_object("bkt", key);
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head.value().size, 10);
    EXPECT_EQ(storage::s3::strip_quotes(head.value().etag), "781e5e245d69b566979b86e28d23f2c7");  // MD5
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - head.value().last_modified), std::chrono::minutes(5));

    const auto listed = s3.list_objects("bkt", "dir/a b+", "");
    ASSERT_TRUE(listed.ok()) << listed.error().name << " " << listed.error().message;
    ASSERT_EQ(listed.value().objects.size(), 1u);
    EXPECT_EQ(listed.value().objects[0].key, key);

    // Create-if-absent: refused for an existing key, allowed for a new one.
    const auto again = s3.put_object("bkt", key, "other", true);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().status, 412);
    EXPECT_EQ(again.error().type, storage::s3_error_type::precondition_failed);
    EXPECT_EQ(s3.get_object("bkt", key, {0, 0}).value(), "0123456789");
    EXPECT_TRUE(s3.put_object("bkt", "new", "", true).ok());
    EXPECT_EQ(s3.head_object("bkt", "new").value().size, 0);

    ASSERT_TRUE(s3.delete_object("bkt", key).ok());
    const auto gone = s3.head_object("bkt", key);
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(storage::is_not_found(gone.error()));
    const auto missing = s3.get_object("bkt", key, {0, 0});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().type, storage::s3_error_type::no_such_key);
    const auto no_bucket = s3.get_object("nobucket", "k", {0, 0});
    ASSERT_FALSE(no_bucket.ok());
    EXPECT_EQ(no_bucket.error().type, storage::s3_error_type::no_such_bucket);
}

TEST(s3_client, bucket_region_comes_from_the_configured_endpoint) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "home");
    moto()->create_bucket(account, "abroad", "eu-central-1");
    const client s3 = make_client(account, account.user);
    EXPECT_EQ(s3.bucket_region("home").value(), "us-east-1");
    EXPECT_EQ(s3.bucket_region("abroad").value(), "eu-central-1");
    EXPECT_EQ(s3.bucket_region("nobucket").error().type, storage::s3_error_type::no_such_bucket);
}

TEST(s3_client, assumed_role_credentials_sign_requests_with_their_token) {
    VELARI_MOTO_ACCOUNT(account);
    moto()->create_bucket(account, "bkt");
    const auto assumed = storage::s3::assume_role(moto()->settings("sts"), account.user,
                                                  {account.role_arn, "session-1", "", std::chrono::seconds(900)});
    ASSERT_TRUE(assumed.ok()) << assumed.error().name << " " << assumed.error().message;
    const auto& session = assumed.value();
    EXPECT_FALSE(session.session_token.empty());
    EXPECT_GT(session.expiration, std::chrono::system_clock::now());
    const client s3 = make_client(account, {session.access_key_id, session.secret_access_key, session.session_token});
    ASSERT_TRUE(s3.put_object("bkt", "k", "v", false).ok());
    EXPECT_EQ(s3.get_object("bkt", "k", {0, 0}).value(), "v");

    const auto refused = storage::s3::assume_role(moto()->settings("sts"), {"AKIDUNKNOWN", "x", ""},
                                                  {account.role_arn, "session-2", "", std::chrono::seconds(900)});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().status, 403);
}

}  // namespace
}  // namespace velari_test
