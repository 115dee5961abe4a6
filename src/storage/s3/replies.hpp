// Parsers of the XML replies of S3 and STS (listing pages, errors, bucket locations, temporary
// credentials) and of the time stamps they carry. Replies come from the network: every parser
// refuses malformed input with `storage::s3::malformed_reply` and never reads outside it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage::s3 {

using time_point = std::chrono::system_clock::time_point;

// One object of a listing page.
struct listed_object {
    std::string key;
    std::int64_t size = 0;
    time_point last_modified;
    std::string etag;  // as sent, quotes included
};

// One page of ListObjectsV2.
struct list_page {
    std::vector<listed_object> objects;
    bool truncated = false;
    std::string next_continuation_token;
};

// The code and message of an S3 or STS error body.
struct error_reply {
    std::string code;
    std::string message;
};

// Temporary credentials handed out by STS.
struct session_credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;
    time_point expiration;
};

// Parse a ListObjectsV2 page.
list_page parse_list_page(std::string_view body);

// Parse an error body (<Error> of S3, <ErrorResponse><Error> of STS); nothing when the body is
// empty or not an error document.
std::optional<error_reply> parse_error_reply(std::string_view body);

// Parse a GetBucketLocation reply into a region name: the empty constraint is "us-east-1" and the
// legacy "EU" is "eu-west-1".
std::string parse_bucket_location(std::string_view body);

// Parse the credentials of an AssumeRole or AssumeRoleWithWebIdentity reply.
session_credentials parse_assumed_credentials(std::string_view body);

// Parse an ISO 8601 time ("2024-05-01T12:34:56.789Z", "...+00:00") to the microsecond; throw
// malformed_reply for a text that is not one.
time_point parse_iso8601(std::string_view text);

// Parse an HTTP date ("Wed, 01 May 2024 12:34:56 GMT"); throw malformed_reply for a text that is
// not one.
time_point parse_http_date(std::string_view text);

// Return `etag` without any double-quote character.
std::string strip_quotes(std::string_view etag);

}  // namespace storage::s3
