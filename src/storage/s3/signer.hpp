// Request signing for S3 and STS (signature version 4): the canonical request, the string to
// sign, the derived signing key and the headers that carry the signature. Pure functions over
// the cloud helpers' SHA-256 and HMAC; every request of the S3 and STS clients goes through `sign`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage::s3 {

using header_list = std::vector<std::pair<std::string, std::string>>;

// An access key pair, with the session token of temporary credentials (empty otherwise).
struct credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;

    bool empty() const { return access_key_id.empty() && secret_access_key.empty(); }
};

// One HTTP request as the signer sees it.
struct request_to_sign {
    std::string method;          // "GET", "PUT", ...
    std::string host;            // the Host header: host name, and ":port" when not the default
    std::string encoded_path;    // the path exactly as sent, already percent-encoded
    header_list query;           // decoded query names and values
    header_list headers;         // further headers to sign (Range, If-None-Match, Content-Type)
    std::string payload_hash;    // lower-case hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
};

// The value of x-amz-content-sha256 for a body that is not hashed.
inline constexpr std::string_view unsigned_payload = "UNSIGNED-PAYLOAD";

// Return the time stamp of x-amz-date: YYYYMMDD'T'HHMMSS'Z' in UTC.
std::string amz_date(std::chrono::system_clock::time_point now);

// Return the headers of `request` that are signed, as (lower-case name, trimmed value), sorted.
header_list signed_headers(const request_to_sign& request);

// Return the canonical request of `request` (method, path, query, headers, signed names, hash).
std::string canonical_request(const request_to_sign& request);

// Return the string to sign for a canonical request made at `date` (amz_date form) in `scope`
// ("YYYYMMDD/region/service/aws4_request").
std::string string_to_sign(std::string_view date, std::string_view scope,
                           std::string_view canonical);

// Return the (raw) signing key derived from the secret for (day, region, service).
std::string signing_key(std::string_view secret, std::string_view day,
                                         std::string_view region, std::string_view service);

// Sign `request` for `service` in `region` at `now`: add x-amz-date, x-amz-content-sha256 (S3
// only), x-amz-security-token (session credentials) to its headers, then return the full list of
// headers to send, Authorization included.
header_list sign(request_to_sign request, const credentials& creds, std::string_view region,
                 std::string_view service, std::chrono::system_clock::time_point now);

}  // namespace storage::s3
