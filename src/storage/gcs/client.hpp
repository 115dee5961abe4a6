// Our Cloud Storage JSON API client: object metadata, media downloads with ranges, listings
// page by page, media uploads (optionally only when the object is absent) and deletions.
// Outcomes are statuses with the platform's canonical codes (5 not found, 7 permission denied,
// ...), as the GCS reader and writer map them. Immutable once built; thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/cloud/retry.hpp"

namespace storage::gcs {

// Canonical status codes.
namespace code {
inline constexpr int ok = 0;
inline constexpr int unknown = 2;
inline constexpr int invalid_argument = 3;
inline constexpr int not_found = 5;
inline constexpr int already_exists = 6;
inline constexpr int permission_denied = 7;
inline constexpr int resource_exhausted = 8;
inline constexpr int failed_precondition = 9;
inline constexpr int aborted = 10;
inline constexpr int out_of_range = 11;
inline constexpr int internal = 13;
inline constexpr int unavailable = 14;
inline constexpr int unauthenticated = 16;
}  // namespace code

struct status {
    int code = code::ok;
    std::string message;
    bool ok() const noexcept { return code == code::ok; }
};

// The canonical code of an HTTP status.
int code_of_http_status(long http_status);

// A value, or the status that explains why there is none.
template <class T>
class status_or {
public:
    status_or(T value) : value_(std::move(value)) {}
    status_or(status failure) : status_(std::move(failure)) {}
    bool ok() const noexcept { return status_.ok(); }
    const status& get_status() const noexcept { return status_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }

private:
    status status_;
    std::optional<T> value_;
};

// A source of the Authorization header of requests. Thread-safe; tokens are cached.
class credentials {
public:
    virtual ~credentials();
    // Return the header's value ("Bearer ..."), the empty text for anonymous access, or the
    // status of a failed token request.
    virtual status_or<std::string> authorization() = 0;
};

struct object_metadata {
    std::string bucket;
    std::string name;
    int64_t size = 0;
    int64_t generation = 0;
    std::chrono::system_clock::time_point updated;
    std::string etag;
};

struct object_page {
    std::vector<object_metadata> objects;
    std::string next_page_token;  // empty on the last page
};

inline constexpr const char* default_endpoint = "https://storage.googleapis.com";

struct client_options {
    std::string endpoint = default_endpoint;  // scheme, host and optional port
    std::string ca_file;                      // empty: the platform's trust store
    cloud::retry_settings retry{100, std::chrono::seconds(1), std::chrono::seconds(32), std::chrono::minutes(15)};
    std::shared_ptr<credentials> auth;  // null: anonymous
};

class client {
public:
    explicit client(client_options options);
    const client_options& options() const noexcept { return options_; }

    status_or<object_metadata> get_object_metadata(std::string_view bucket, std::string_view object) const;

    // The object's bytes [first, second) when `range` is set, else the whole object.
    status_or<std::string> read_object(std::string_view bucket, std::string_view object,
                                       std::optional<std::pair<int64_t, int64_t>> range) const;

    // One page of the objects whose names start with `prefix` (no delimiter).
    status_or<object_page> list_objects(std::string_view bucket, std::string_view prefix,
                                        std::string_view page_token) const;

    // Store `data` as the object, replacing it; with `if_absent` only when no live object of that
    // name exists (else the status already_exists).
    status_or<object_metadata> insert_object(std::string_view bucket, std::string_view object, std::string_view data,
                                             bool if_absent) const;

    status delete_object(std::string_view bucket, std::string_view object) const;

private:
    // Send one request with the retry policy; return the reply or a failed status.
    status_or<std::string> send_(http::method method, const std::string& path_and_query, std::string_view body,
                                 std::optional<std::pair<int64_t, int64_t>> range) const;

    client_options options_;
};

// Read an object resource of the JSON API.
object_metadata parse_object_metadata(std::string_view json);

// Read one page of an object listing of the JSON API.
object_page parse_object_page(std::string_view json);

}  // namespace storage::gcs
