// The engine's thin HTTP(S) layer over libcurl: one blocking transfer described by a
// `http::transfer` and answered by a `http::reply`. Storage readers, the cloud clients, the
// hosted-service client and telemetry all send their requests through `http::perform`, which
// keeps connections (and TLS sessions) alive between calls, so that many small requests to one
// server do not pay one handshake each. Status handling and retries belong to the callers.
#pragma once

#include "runtime/base/exception.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace http {

// Root of the errors of this layer; a transfer that fails on the wire is a reply, not an error.
struct exception : base::exception {
    using base::exception::exception;
};

// Order header names byte by byte after ASCII lower-casing; a prefix orders first.
struct case_insensitive_less {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const noexcept;
};

// Header fields by name, compared without regard to letter case ("content-type" finds
// "Content-Type"); inserting a name that differs only in case keeps the first value.
using header_map = std::map<std::string, std::string, case_insensitive_less>;

enum class method { get, head, post, put, del };

// Text of a method as it appears on the request line ("GET", "DELETE", ...).
std::string_view method_name(method m) noexcept;

// TLS settings of one transfer. An empty `ca_file` keeps libcurl's built-in CA store.
struct tls_options {
    std::string ca_file;
    std::string cert_file;  // client certificate (PEM); empty: none
    std::string key_file;   // its key (PEM); empty: none
    bool verify_peer = true;
    bool verify_host = true;
    bool verify_status = false;  // OCSP stapling
};

// Receives the reply body piece by piece in place of `reply::body`; return false to abort.
using body_sink = std::function<bool(std::span<const std::byte> bytes)>;

// One request. `body` is borrowed: it must stay valid until `perform` returns.
struct transfer {
    method verb = method::get;
    std::string url;
    header_map headers;  // an empty value sends the header with no value ("Name;")
    std::string_view body;  // sent by POST and PUT (Content-Length set; no "Expect: 100-continue")
    tls_options tls;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // Bound on the whole transfer; zero: none.
    std::chrono::milliseconds timeout{0};
    // Abort when fewer than one byte per second arrives for this long; zero: never.
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(120)};
    bool follow_redirects = true;  // to http and https locations only, at most 10 hops
    body_sink on_body;             // empty: collect the body into `reply::body`
};

struct reply {
    long status = 0;        // HTTP status of the final response; 0 when none was received
    header_map headers;     // header fields of the final response
    std::string body;       // empty when `transfer::on_body` took the body
    int error_code = 0;     // libcurl's result code; 0 when the transfer completed
    std::string error;      // libcurl's description of a failed transfer; empty on success

    // True when the transfer completed on the wire (whatever the status).
    bool completed() const noexcept { return error_code == 0; }
    // The first value of a header field, if the reply has one.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Initialise libcurl's global state once per process; return libcurl's result code (0: done).
// A failure is retried on the next call.
int global_init() noexcept;

// Run one transfer on the calling thread and return its reply. Connections, DNS results and
// TLS sessions are reused across calls and threads; a forked child starts with fresh ones.
// Throws http::exception only when libcurl cannot be set up; wire failures (refused
// connection, TLS verification, time-out) come back as a reply with `error_code` set.
// Thread-safe.
reply perform(const transfer& request);

}  // namespace http
