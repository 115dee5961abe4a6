// One signed request to S3 or STS: build the URL, sign, send through the storage layer's HTTP
// transfer, and turn the reply into a status and body or an `s3_error`. Shared by the S3 client,
// the STS calls and region discovery.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "storage/http/transfer.hpp"
#include "storage/s3/errors.hpp"
#include "storage/s3/signer.hpp"

namespace storage::s3 {

// The value of a successful request, or the error of a failed one.
template <class T>
class outcome {
public:
    outcome(T value) : state_(std::move(value)) {}         // NOLINT: implicit by design
    outcome(s3_error error) : state_(std::move(error)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const s3_error& error() const { return std::get<1>(state_); }

private:
    std::variant<T, s3_error> state_;
};

struct done {};

// Where and how requests of one client go.
struct endpoint_settings {
    std::string endpoint;  // "scheme://host[:port]", no trailing "/"
    std::string region;
    std::string service;   // "s3" or "sts"
    std::string ca_file;
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds stall_timeout{8000};
};

struct signed_request {
    http::method verb = http::method::get;
    std::string encoded_path = "/";  // percent-encoded
    header_list query;               // decoded
    header_list headers;             // further headers, all signed
    std::string_view body;           // borrowed until `send` returns
    bool sign_body = false;          // hash the body into the signature (STS); else unsigned (S3)
};

// A reply that arrived (any status).
struct http_reply {
    long status = 0;
    http::header_map headers;
    std::string body;
};

// Send one request signed with `keys` (unsigned when they are empty). A transfer that fails on
// the wire gives a network error; a reply of any status is a value.
outcome<http_reply> send(const endpoint_settings& where, const signed_request& request, const credentials& keys);

// The error of a reply whose status is not 2xx, from its body and status.
s3_error reply_error(const http_reply& reply);

// The host part of an endpoint ("127.0.0.1:9000" of "http://127.0.0.1:9000").
std::string endpoint_host(std::string_view endpoint);

}  // namespace storage::s3
