// XML replies of S3 and STS: well-formed pages and credentials, and refusal of malformed ones.
#include <gtest/gtest.h>

#include "storage/s3/errors.hpp"
#include "storage/s3/replies.hpp"

namespace {

namespace s3 = storage::s3;
using std::chrono::microseconds;

std::int64_t micros_since_epoch(s3::time_point t) {
    return std::chrono::duration_cast<microseconds>(t.time_since_epoch()).count();
}

TEST(replies, list_page_with_continuation) {
    const auto page = s3::parse_list_page(
        R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>bkt</Name><Prefix>data/</Prefix><KeyCount>2</KeyCount><IsTruncated>true</IsTruncated>
  <Contents><Key>data/a &amp; b.bin</Key><LastModified>2024-05-01T12:34:56.789Z</LastModified>
    <ETag>"ab"c"</ETag><Size>12</Size><StorageClass>STANDARD</StorageClass></Contents>
  <Contents><Key>data/empty</Key><LastModified>2024-05-01T12:34:56+00:00</LastModified>
    <ETag>&quot;d41d&quot;</ETag><Size>0</Size></Contents>
  <NextContinuationToken>tok/+=</NextContinuationToken>
</ListBucketResult>)");
    ASSERT_EQ(page.objects.size(), 2u);
    EXPECT_EQ(page.objects[0].key, "data/a & b.bin");
    EXPECT_EQ(page.objects[0].size, 12);
    EXPECT_EQ(micros_since_epoch(page.objects[0].last_modified), 1714566896789000);
    EXPECT_EQ(s3::strip_quotes(page.objects[0].etag), "abc");
    EXPECT_EQ(page.objects[1].size, 0);
    EXPECT_EQ(s3::strip_quotes(page.objects[1].etag), "d41d");
    EXPECT_TRUE(page.truncated);
    EXPECT_EQ(page.next_continuation_token, "tok/+=");

    const auto last = s3::parse_list_page("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
    EXPECT_TRUE(last.objects.empty());
    EXPECT_FALSE(last.truncated);
}

TEST(replies, malformed_replies_are_refused_with_the_reason) {
    struct bad_case {
        std::string_view body, message;
    };
    const bad_case cases[] = {
        {"", "[S3] Malformed ListObjectsV2 reply: not an XML document"},
        {"<ListBucketResult><Contents>", "[S3] Malformed ListObjectsV2 reply: not an XML document"},
        {"<Error><Code>x</Code></Error>", "[S3] Malformed ListObjectsV2 reply: no <ListBucketResult> element"},
        {"<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>",
         "[S3] Malformed ListObjectsV2 reply: no <Key> element"},
        {"<ListBucketResult><Contents><Key>k</Key><Size>-1</Size></Contents></ListBucketResult>",
         "[S3] Malformed ListObjectsV2 reply: bad size '-1'"},
        {"<ListBucketResult><Contents><Key>k</Key><Size>1x</Size></Contents></ListBucketResult>",
         "[S3] Malformed ListObjectsV2 reply: bad size '1x'"},
        {"<ListBucketResult><Contents><Key>k</Key><Size>1</Size><LastModified>yesterday"
         "</LastModified></Contents></ListBucketResult>",
         "[S3] Malformed time stamp 'yesterday'"},
        // An external entity must not be fetched nor expanded.
        {"<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><ListBucketResult><Contents><Key>&x;</Key>"
         "<Size>1</Size><LastModified>2024-01-01T00:00:00Z</LastModified></Contents></ListBucketResult>",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        if (c.message.empty()) {
            const auto page = s3::parse_list_page(c.body);
            ASSERT_EQ(page.objects.size(), 1u);
            EXPECT_EQ(page.objects[0].key, "");  // the reference stays unexpanded
            continue;
        }
        try {
            s3::parse_list_page(c.body);
            ADD_FAILURE() << "no error";
        } catch (const s3::malformed_reply& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(replies, error_bodies_of_s3_and_sts) {
    const auto s3_error = s3::parse_error_reply(
        "<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message>"
        "<Key>x</Key></Error>");
    ASSERT_TRUE(s3_error);
    EXPECT_EQ(s3_error->code, "NoSuchKey");
    EXPECT_EQ(s3_error->message, "The specified key does not exist.");

    const auto sts_error = s3::parse_error_reply(
        "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</Type>"
        "<Code>AccessDenied</Code><Message>not allowed</Message></Error><RequestId>1</RequestId></ErrorResponse>");
    ASSERT_TRUE(sts_error);
    EXPECT_EQ(sts_error->code, "AccessDenied");
    EXPECT_EQ(sts_error->message, "not allowed");

    const auto wrapped = s3::parse_error_reply(
        "<ErrorResponse><Errors><Error><Code>AccessDenied</Code><Message>no</Message></Error></Errors></ErrorResponse>");
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->code, "AccessDenied");

    EXPECT_FALSE(s3::parse_error_reply(""));
    EXPECT_FALSE(s3::parse_error_reply("  \n"));
    EXPECT_FALSE(s3::parse_error_reply("<html><body>Bad gateway</body></html>"));
    EXPECT_FALSE(s3::parse_error_reply("Bad gateway"));
}

TEST(replies, bucket_location_names_the_region) {
    EXPECT_EQ(s3::parse_bucket_location(
                  "<LocationConstraint xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">eu-central-1</LocationConstraint>"),
              "eu-central-1");
    EXPECT_EQ(s3::parse_bucket_location("<LocationConstraint/>"), "us-east-1");
    EXPECT_EQ(s3::parse_bucket_location("<LocationConstraint>EU</LocationConstraint>"), "eu-west-1");
    EXPECT_THROW(s3::parse_bucket_location("<Other/>"), s3::malformed_reply);
}

TEST(replies, assumed_role_credentials) {
    const auto creds = s3::parse_assumed_credentials(
        R"(<AssumeRoleResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><AssumeRoleResult>
<Credentials><AccessKeyId>ASIA1</AccessKeyId><SecretAccessKey>sec</SecretAccessKey>
<SessionToken>tok==</SessionToken><Expiration>2024-05-01T13:00:00Z</Expiration></Credentials>
<AssumedRoleUser><Arn>arn:aws:sts::123:assumed-role/r/s</Arn></AssumedRoleUser></AssumeRoleResult>
</AssumeRoleResponse>)");
    EXPECT_EQ(creds.access_key_id, "ASIA1");
    EXPECT_EQ(creds.secret_access_key, "sec");
    EXPECT_EQ(creds.session_token, "tok==");
    EXPECT_EQ(micros_since_epoch(creds.expiration), 1714568400000000);

    const auto web = s3::parse_assumed_credentials(
        "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
        "<AccessKeyId>A</AccessKeyId><SecretAccessKey>S</SecretAccessKey><SessionToken>T</SessionToken>"
        "<Expiration>2024-05-01T13:00:00.5Z</Expiration></Credentials></AssumeRoleWithWebIdentityResult>"
        "</AssumeRoleWithWebIdentityResponse>");
    EXPECT_EQ(micros_since_epoch(web.expiration), 1714568400500000);

    EXPECT_THROW(s3::parse_assumed_credentials("<AssumeRoleResponse><AssumeRoleResult/></AssumeRoleResponse>"),
                 s3::malformed_reply);
    EXPECT_THROW(s3::parse_assumed_credentials(
                     "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId/><SecretAccessKey/>"
                     "<SessionToken/><Expiration>2024-05-01T13:00:00Z</Expiration></Credentials>"
                     "</AssumeRoleResult></AssumeRoleResponse>"),
                 s3::malformed_reply);
}

TEST(replies, http_dates) {
    EXPECT_EQ(micros_since_epoch(s3::parse_http_date("Wed, 01 May 2024 12:34:56 GMT")), 1714566896000000);
    for (std::string_view bad : {"Wed, 01 Foo 2024 12:34:56 GMT", "", "2024-05-01"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(s3::parse_http_date(bad), s3::malformed_reply);
    }
}

}  // namespace
