// The table of S3 error codes and the retry rule.
#include <gtest/gtest.h>

#include "storage/s3/errors.hpp"

namespace {

using storage::s3_error_type;
using storage::s3_retryable;

TEST(s3_errors, codes_and_statuses_map_to_types_and_retry_decisions) {
    struct code_case {
        int status;
        std::string_view code;
        s3_error_type type;
        s3_retryable retryable;
    };
    const code_case cases[] = {
        {404, "NoSuchKey", s3_error_type::no_such_key, s3_retryable::no},
        {404, "NoSuchBucket", s3_error_type::no_such_bucket, s3_retryable::no},
        {404, "", s3_error_type::resource_not_found, s3_retryable::no},  // HEAD: no body
        {403, "AccessDenied", s3_error_type::access_denied, s3_retryable::no},
        {403, "", s3_error_type::access_denied, s3_retryable::no},
        {403, "SignatureDoesNotMatch", s3_error_type::signature_does_not_match, s3_retryable::no},
        {403, "InvalidAccessKeyId", s3_error_type::invalid_access_key_id, s3_retryable::no},
        // Client errors answered with 400 are final; the expired token is refreshed elsewhere.
        {400, "ExpiredToken", s3_error_type::unknown, s3_retryable::no},
        {400, "InvalidArgument", s3_error_type::unknown, s3_retryable::no},
        {400, "RequestTimeout", s3_error_type::request_timeout, s3_retryable::yes},
        {412, "PreconditionFailed", s3_error_type::precondition_failed, s3_retryable::no},
        {409, "ConditionalRequestConflict", s3_error_type::precondition_failed, s3_retryable::no},
        {500, "InternalError", s3_error_type::internal_failure, s3_retryable::yes},
        {502, "", s3_error_type::unknown, s3_retryable::yes},
        {503, "SlowDown", s3_error_type::slow_down, s3_retryable::throttling},
        {503, "", s3_error_type::service_unavailable, s3_retryable::yes},
        {429, "", s3_error_type::throttling, s3_retryable::throttling},
        {400, "Throttling", s3_error_type::throttling, s3_retryable::throttling},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.status, c.code));
        const auto error = storage::make_s3_error(c.status, c.code, "m");
        EXPECT_EQ(error.type, c.type);
        EXPECT_EQ(error.retryable, c.retryable);
        EXPECT_EQ(storage::is_retryable_s3_error(error), c.retryable != s3_retryable::no);
        EXPECT_EQ(error.name, c.code);
        EXPECT_EQ(error.status, c.status);
    }
    const auto network = storage::network_s3_error("Connection refused");
    EXPECT_EQ(network.type, s3_error_type::network_connection);
    EXPECT_TRUE(storage::is_retryable_s3_error(network));

    EXPECT_TRUE(storage::is_expired_token(storage::make_s3_error(400, "ExpiredToken", "")));
    EXPECT_FALSE(storage::is_expired_token(storage::make_s3_error(403, "AccessDenied", "")));
    EXPECT_TRUE(storage::is_not_found(storage::make_s3_error(404, "", "")));
    EXPECT_FALSE(storage::is_not_found(storage::make_s3_error(403, "", "")));
}

TEST(s3_errors, type_names) {
    EXPECT_EQ(storage::s3_error_type_name(s3_error_type::incomplete_signature), "INCOMPLETE_SIGNATURE");
    EXPECT_EQ(storage::s3_error_type_name(s3_error_type::signature_does_not_match), "SIGNATURE_DOES_NOT_MATCH");
    EXPECT_EQ(storage::s3_error_type_name(s3_error_type::unknown), "UNKNOWN");
    EXPECT_EQ(storage::s3_error_type_name(s3_error_type::invalid_object_state), "Error with code 131");
    EXPECT_EQ(storage::s3_error_type_name(s3_error_type::slow_down), "Error with code 19");
}

}  // namespace
