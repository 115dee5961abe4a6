// The errors of the storage layer: `storage::exception` and one class per failure kind, and the
// `client::exception` family of the URL-scheme and hosted-dataset errors. Messages built from
// several parts write every part followed by one blank, so they end in a blank. Texts never carry
// credentials: URLs in messages go through `storage::redact_url`.
#pragma once

#include "runtime/base/exception.hpp"

#include <cstdint>
#include <map>
#include <string>

namespace storage {

struct exception : base::exception {
    using base::exception::exception;
};

// (resource, error code, message): "Storage reader error: resource: <r> message: <m> ", with the
// details "resource", "errorCode" (decimal) and "message".
struct reader_error : exception {
    reader_error(const std::string& resource, std::int64_t code, const std::string& message);
};

// Built exactly like reader_error, its text included.
struct writer_error : exception {
    writer_error(const std::string& resource, std::int64_t code, const std::string& message);
};

struct write_exception : exception {
    using exception::exception;
};

struct storage_key_not_found : exception {
    using exception::exception;
};

struct storage_key_already_exists : exception {
    using exception::exception;
};

struct storage_access_denied : exception {
    using exception::exception;
};

struct storage_network_connection : exception {
    using exception::exception;
};

// What() is the message followed by one blank.
struct storage_other_error : exception {
    explicit storage_other_error(const std::string& message) : exception("{} ", message) {}
};

struct storage_provider_error : exception {
    using exception::exception;
};

struct unknown_memory_policy : exception {
    unknown_memory_policy() : exception("Unknown memory policy") {}
};

struct expired_token_exception : exception {
    expired_token_exception() : exception("The provided token has expired.") {}
};

struct curl_initialization_failed : exception {
    explicit curl_initialization_failed(int code)
        : exception("Cannot initialize libcurl global state: got non-zero return code {}", code) {}
};

struct gcs_storage_provider_failed : exception {
    using exception::exception;
};

struct invalid_azure_credentials_chain : exception {
    invalid_azure_credentials_chain() : exception("Azure credentials chain is invalid") {}
};

// The name is kept as callers know it.
struct storage_exeeded_block_limit : exception {
    using exception::exception;
};

// A key or prefix that would address something outside the provider's root ("..", say).
struct invalid_key : exception {
    using exception::exception;
};

// The URL with its user information and query string replaced by "<redacted>": signed URLs and
// embedded passwords never reach a message or a log line.
std::string redact_url(const std::string& url);

// The URL without its user information ("http://alice:PW@host/ds" gives "http://host/ds"): what
// a record that must not hold secrets keeps of a location.
std::string without_user_info(const std::string& url);

}  // namespace storage

namespace client {

struct exception : base::exception {
    using base::exception::exception;
};

// "The url schema '<scheme>' is not supported by velari."
struct invalid_schema_error : exception {
    explicit invalid_schema_error(const std::string& scheme)
        : exception("The url schema '{}' is not supported by velari.", scheme) {}
};

struct unsupported_writer_type : exception {
    unsupported_writer_type() : exception("Http writer type is not supported yet") {}
};

// A writer refused because the hosted service granted read access only. Keeps the storage path
// and the options it was refused with; neither appears in the message.
struct read_only_error : exception {
    read_only_error(std::string path, std::map<std::string, std::string> options)
        : exception("You don't have access to write to this dataset."),
          path_(std::move(path)),
          options_(std::move(options)) {}

    const std::string& path() const noexcept { return path_; }
    const std::map<std::string, std::string>& options() const noexcept { return options_; }

private:
    std::string path_;
    std::map<std::string, std::string> options_;
};

}  // namespace client
