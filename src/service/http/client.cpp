#include "service/http/client.hpp"

#include "runtime/async/bg_queue.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/base/system.hpp"

#include <boost/json.hpp>

#include <climits>
#include <map>

namespace http {

namespace {

std::string failure_text(const std::string& method, const std::string& resource, const std::string& message) {
    return "Method failed: " + method + " resource: " + resource + " message: " + message + " ";
}

}  // namespace

request_failed::request_failed(const std::string& method, const std::string& resource, const std::string& message)
    : exception("{}", failure_text(method, resource, message)) {
    details() = {{"resource", resource}, {"errorCode", "1000"}, {"message", message}};
}

qen::json json_body(const response& reply) {
    if (!reply.body) {
        throw body_is_missing();
    }
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(*reply.body, error);
    if (error) {
        throw body_is_not_json();
    }
    return qen::json(std::move(value));
}

client::client(std::string base_url) : base_url_(std::move(base_url)), ca_file_(base::find_ca_bundle()) {}

async::promise<response> client::get(const std::string& resource, const request& req) const {
    return submit_(method::get, resource, req);
}

async::promise<response> client::post(const std::string& resource, const request& req) const {
    return submit_(method::post, resource, req);
}

async::promise<response> client::remove(const std::string& resource, const request& req) const {
    return submit_(method::del, resource, req);
}

async::promise<response> client::submit_(method verb, const std::string& resource, const request& req) const {
    async::queue* queue = async::background_queue();
    if (queue == nullptr) {
        throw exception("The background queue is not running; no request can be sent.");
    }
    auto work = [verb, resource, req, base = base_url_, ca_file = ca_file_]() -> response {
        transfer t;
        t.verb = verb;
        t.url = base + resource;
        t.headers = req.headers;
        t.tls.ca_file = ca_file;
        // A redirect must not carry the bearer token elsewhere: a 3xx is handed back as it is.
        t.follow_redirects = false;
        if (verb == method::post) {
            t.body = req.body ? std::string_view(*req.body) : std::string_view();
            const auto type = req.headers.find("Content-Type");
            t.headers.erase("Content-Type");
            t.headers.emplace("Content-Type", type == req.headers.end() ? std::string() : type->second);
        }
        reply answer = perform(t);
        const std::string name(method_name(verb));
        if (!answer.completed()) {
            throw request_failed(name, resource, "Can't fetch resource - " + t.url + " " + answer.error);
        }
        if (verb == method::get && answer.body.empty()) {
            throw request_failed(name, resource, "Can't fetch resource - " + t.url + " " + answer.error);
        }
        response result;
        result.body = std::move(answer.body);
        result.headers = std::move(answer.headers);
        result.status = static_cast<int>(answer.status);
        return result;
    };
    return async::impl::bg_queue_state<response>::make(std::move(work), *queue, INT_MAX);
}

}  // namespace http
