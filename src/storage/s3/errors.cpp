#include "storage/s3/errors.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

namespace storage {

namespace {

using type = s3_error_type;

// The service's error codes, S3's and STS's, by the type they mean.
constexpr std::array<std::pair<std::string_view, s3_error_type>, 40> code_table{{
    {"AccessDenied", type::access_denied},
    {"AccessDeniedException", type::access_denied},
    {"AllAccessDisabled", type::access_denied},
    {"BucketAlreadyExists", type::bucket_already_exists},
    {"BucketAlreadyOwnedByYou", type::bucket_already_owned_by_you},
    {"ConditionalRequestConflict", type::precondition_failed},
    {"IncompleteSignature", type::incomplete_signature},
    {"InternalError", type::internal_failure},
    {"InternalFailure", type::internal_failure},
    {"InvalidAccessKeyId", type::invalid_access_key_id},
    {"InvalidAction", type::invalid_action},
    {"InvalidClientTokenId", type::invalid_client_token_id},
    {"InvalidObjectState", type::invalid_object_state},
    {"InvalidParameterCombination", type::invalid_parameter_combination},
    {"InvalidParameterValue", type::invalid_parameter_value},
    {"InvalidQueryParameter", type::invalid_query_parameter},
    {"InvalidSignature", type::invalid_signature},
    {"MalformedQueryString", type::malformed_query_string},
    {"MissingAction", type::missing_action},
    {"MissingAuthenticationToken", type::missing_authentication_token},
    {"MissingParameter", type::missing_parameter},
    {"NoSuchBucket", type::no_such_bucket},
    {"NoSuchKey", type::no_such_key},
    {"NoSuchUpload", type::no_such_upload},
    {"NotFound", type::resource_not_found},
    {"ObjectAlreadyInActiveTierError", type::object_already_in_active_tier},
    {"ObjectNotInActiveTierError", type::object_not_in_active_tier},
    {"OptInRequired", type::opt_in_required},
    {"PreconditionFailed", type::precondition_failed},
    {"RequestExpired", type::request_expired},
    {"RequestLimitExceeded", type::throttling},
    {"RequestTimeTooSkewed", type::request_time_too_skewed},
    {"RequestTimeout", type::request_timeout},
    {"ServiceUnavailable", type::service_unavailable},
    {"SignatureDoesNotMatch", type::signature_does_not_match},
    {"SlowDown", type::slow_down},
    {"Throttling", type::throttling},
    {"ThrottlingException", type::throttling},
    {"UnrecognizedClientException", type::unrecognized_client},
    {"ValidationError", type::validation},
}};

constexpr std::array<std::pair<s3_error_type, std::string_view>, 27> name_table{{
    {type::incomplete_signature, "INCOMPLETE_SIGNATURE"},
    {type::internal_failure, "INTERNAL_FAILURE"},
    {type::invalid_action, "INVALID_ACTION"},
    {type::invalid_client_token_id, "INVALID_CLIENT_TOKEN_ID"},
    {type::invalid_parameter_combination, "INVALID_PARAMETER_COMBINATION"},
    {type::invalid_query_parameter, "INVALID_QUERY_PARAMETER"},
    {type::invalid_parameter_value, "INVALID_PARAMETER_VALUE"},
    {type::missing_action, "MISSING_ACTION"},
    {type::missing_authentication_token, "MISSING_AUTHENTICATION_TOKEN"},
    {type::missing_parameter, "MISSING_PARAMETER"},
    {type::opt_in_required, "OPT_IN_REQUIRED"},
    {type::request_expired, "REQUEST_EXPIRED"},
    {type::service_unavailable, "SERVICE_UNAVAILABLE"},
    {type::throttling, "THROTTLING"},
    {type::validation, "VALIDATION"},
    {type::unrecognized_client, "UNRECOGNIZED_CLIENT"},
    {type::malformed_query_string, "MALFORMED_QUERY_STRING"},
    {type::request_time_too_skewed, "REQUEST_TIME_TOO_SKEWED"},
    {type::invalid_signature, "INVALID_SIGNATURE"},
    {type::signature_does_not_match, "SIGNATURE_DOES_NOT_MATCH"},
    {type::invalid_access_key_id, "INVALID_ACCESS_KEY_ID"},
    {type::request_timeout, "REQUEST_TIMEOUT"},
    {type::unknown, "UNKNOWN"},
    {type::no_such_upload, "NO_SUCH_UPLOAD"},
    {type::object_already_in_active_tier, "OBJECT_ALREADY_IN_ACTIVE_TIER"},
    {type::object_not_in_active_tier, "OBJECT_NOT_IN_ACTIVE_TIER"},
    {type::precondition_failed, "PRECONDITION_FAILED"},
}};

// The status and the service's code travel in the details; retry decisions read those.
template <class E>
[[noreturn]] void throw_with_details(const s3_error& error, E exception) {
    exception.details()["status"] = std::to_string(error.status);
    exception.details()["code"] = error.name;
    exception.details()["type"] = std::to_string(static_cast<int>(error.type));
    exception.details()["retryable"] = is_retryable_s3_error(error) ? "true" : "false";
    throw exception;
}

}  // namespace

s3_error make_s3_error(int status, std::string_view code, std::string message) {
    s3_error error;
    error.name = std::string(code);
    error.message = std::move(message);
    error.status = status;
    const auto found = std::find_if(code_table.begin(), code_table.end(),
                                    [&](const auto& entry) { return entry.first == code; });
    if (found != code_table.end()) {
        error.type = found->second;
    } else if (status == 404) {
        error.type = type::resource_not_found;  // HEAD replies carry no body, only the status
    } else if (status == 403) {
        error.type = type::access_denied;
    } else if (status == 412) {
        error.type = type::precondition_failed;
    } else if (status == 429) {
        error.type = type::throttling;
    } else if (status == 503) {
        error.type = type::service_unavailable;
    }
    if (error.type == type::throttling || error.type == type::slow_down || status == 429) {
        error.retryable = s3_retryable::throttling;
    } else if (status >= 500 || error.type == type::request_timeout || error.type == type::internal_failure ||
               error.type == type::service_unavailable) {
        error.retryable = s3_retryable::yes;
    }
    return error;
}

s3_error network_s3_error(std::string message) {
    return s3_error{type::network_connection, "", std::move(message), 0, s3_retryable::yes};
}

std::string s3_error_type_name(s3_error_type t) {
    const auto found = std::find_if(name_table.begin(), name_table.end(),
                                    [&](const auto& entry) { return entry.first == t; });
    if (found != name_table.end()) return std::string(found->second);
    return fmt::format("Error with code {}", static_cast<int>(t));
}

void throw_s3_error(const s3_error& error, const std::string& key) {
    switch (error.type) {
        case type::access_denied:
            throw_with_details(error, storage_access_denied("[S3] Access denied: {} {} ", key, error.message));
        case type::resource_not_found:
        case type::no_such_bucket:
        case type::no_such_key:
            throw_with_details(error, storage_key_not_found("[S3] Key not found:  {} {} ", key, error.message));
        case type::slow_down:
        case type::network_connection:
            throw_with_details(error, storage_network_connection("[S3] Network connection error:  {} {} ", key, error.message));
        case type::bucket_already_exists:
        case type::bucket_already_owned_by_you:
        case type::precondition_failed:
            throw_with_details(error, storage_key_already_exists("[S3] Key already exists:  {} {} ", key, error.message));
        default:
            throw_with_details(error, storage_other_error(fmt::format("[S3] {} {} {}", s3_error_type_name(error.type), key,
                                                         error.message)));
    }
}

bool is_retryable_s3_error(const s3_error& error) { return error.retryable != s3_retryable::no; }

bool is_expired_token(const s3_error& error) {
    return error.name == "ExpiredToken" || error.name == "ExpiredTokenException";
}

bool is_not_found(const s3_error& error) {
    return error.type == type::no_such_key || error.type == type::no_such_bucket ||
           error.type == type::resource_not_found || error.status == 404;
}

}  // namespace storage
