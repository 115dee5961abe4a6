// S3 failures: the error types (numbered as the retry rule and the messages use them), the table
// that maps the service's error codes onto them, the rule that decides which failures are tried
// again, and the mapping of a final failure onto the storage error classes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/errors.hpp"

namespace storage {

enum class s3_error_type : int {
    incomplete_signature = 0,
    internal_failure = 1,
    invalid_action = 2,
    invalid_client_token_id = 3,
    invalid_parameter_combination = 4,
    invalid_query_parameter = 5,
    invalid_parameter_value = 6,
    missing_action = 7,
    missing_authentication_token = 8,
    missing_parameter = 9,
    opt_in_required = 10,
    request_expired = 11,
    service_unavailable = 12,
    throttling = 13,
    validation = 14,
    access_denied = 15,
    resource_not_found = 16,
    unrecognized_client = 17,
    malformed_query_string = 18,
    slow_down = 19,
    request_time_too_skewed = 20,
    invalid_signature = 21,
    signature_does_not_match = 22,
    invalid_access_key_id = 23,
    request_timeout = 24,
    network_connection = 99,
    unknown = 100,
    bucket_already_exists = 129,
    bucket_already_owned_by_you = 130,
    invalid_object_state = 131,
    no_such_bucket = 132,
    no_such_key = 133,
    no_such_upload = 134,
    object_already_in_active_tier = 135,
    object_not_in_active_tier = 136,
    precondition_failed = 137,
};

// Whether a failure may succeed when tried again, and whether it asks to slow down.
enum class s3_retryable : std::uint8_t { no, yes, throttling };

// One failed S3 or STS request.
struct s3_error {
    s3_error_type type = s3_error_type::unknown;
    std::string name;      // the service's error code ("NoSuchKey", "ExpiredToken"); empty without a reply
    std::string message;   // the service's message, or the transport's error text
    int status = 0;        // HTTP status; 0 when no reply arrived
    s3_retryable retryable = s3_retryable::no;
};

// Classify a reply of status `status` whose body carried `code` and `message` (both may be
// empty: HEAD replies have no body).
s3_error make_s3_error(int status, std::string_view code, std::string message);

// A request that got no reply (connection refused, reset, timed out).
s3_error network_s3_error(std::string message);

// Return the name of an error type as messages show it ("ACCESS_DENIED"), or "Error with code N".
std::string s3_error_type_name(s3_error_type type);

// Whether a failed attempt is tried again: network failures, server errors, throttling and
// request time-outs are; client errors (4xx) are final. An expired token is final here: the
// request layer refreshes the credentials instead (see `is_expired_token`).
bool is_retryable_s3_error(const s3_error& error);

// Throw the storage error of a final failure, naming `key` (relative to the root): access denied,
// key not found, network connection and key already exists have their own classes, every other
// type is a storage_other_error naming the type. Texts are the parts "[S3] ...", key and message,
// each followed by one blank. The details carry "status", "code", "type" and "retryable".
[[noreturn]] void throw_s3_error(const s3_error& error, const std::string& key);

// Whether the failure says the session credentials have expired.
bool is_expired_token(const s3_error& error);

// Whether the failure says the object or bucket does not exist.
bool is_not_found(const s3_error& error);

namespace s3 {

// A reply that could not be parsed.
struct malformed_reply : storage::exception {
    using storage::exception::exception;
};

// The configured credential source has no usable keys (a profile without keys, a refused
// container endpoint).
struct credentials_unavailable : storage::exception {
    using storage::exception::exception;
};

}  // namespace s3

}  // namespace storage
