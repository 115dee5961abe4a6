// `http::client`: the small asynchronous REST client of the hosted service, built on the blocking
// transfers of storage/http. Each request runs as one task on the background queue ahead of all
// prioritised work and hands back an `async::promise<http::response>`. The client does not judge
// statuses; it fails a request only when no HTTP reply arrived, or when a GET reply has no body.
// Immutable after construction; thread-safe.
#pragma once

#include "runtime/async/promise.hpp"
#include "runtime/qen/json.hpp"
#include "storage/http/transfer.hpp"

#include <optional>
#include <string>

namespace http {

struct request {
    std::optional<std::string> body;  // sent by POST only; absent means empty
    header_map headers;
};

struct response {
    std::optional<std::string> body;  // always set by the client, possibly empty
    header_map headers;
    int status = 0;
};

// "Method failed: <method> resource: <resource> message: <message> "; details "resource",
// "errorCode" ("1000") and "message".
struct request_failed : exception {
    request_failed(const std::string& method, const std::string& resource, const std::string& message);
};

struct body_is_missing : exception {
    body_is_missing() : exception("The response has no body.") {}
};

struct body_is_not_json : exception {
    body_is_not_json() : exception("The body of the response is not valid json.") {}
};

// The reply body as one strict JSON document.
qen::json json_body(const response& reply);

class client {
public:
    // No request is made; the CA bundle is looked up once.
    explicit client(std::string base_url);

    // GET of base URL + `resource` (appended verbatim: callers encode what they insert). Fails
    // with request_failed when the transfer fails or the reply body is empty.
    async::promise<response> get(const std::string& resource, const request& req) const;
    // POST with the request's body and its "Content-Type". Fails with request_failed when no
    // HTTP reply arrived; any status is a response.
    async::promise<response> post(const std::string& resource, const request& req) const;
    // DELETE; fails like post.
    async::promise<response> remove(const std::string& resource, const request& req) const;

    const std::string& base_url() const noexcept { return base_url_; }
    const std::string& ca_file() const noexcept { return ca_file_; }

private:
    async::promise<response> submit_(method verb, const std::string& resource, const request& req) const;

    std::string base_url_;
    std::string ca_file_;
};

}  // namespace http
