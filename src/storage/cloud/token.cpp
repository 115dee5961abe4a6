#include "storage/cloud/token.hpp"

#include <boost/json.hpp>

namespace storage::cloud {

namespace {

constexpr retry_settings token_retries{3, std::chrono::milliseconds(200), std::chrono::seconds(2), {}};

std::optional<int64_t> seconds_of(const boost::json::value& value) {
    if (value.is_int64()) {
        return value.get_int64();
    }
    if (value.is_uint64()) {
        return static_cast<int64_t>(value.get_uint64());
    }
    if (value.is_double()) {
        return static_cast<int64_t>(value.get_double());
    }
    if (value.is_string()) {
        const std::string text(value.get_string());
        char* end = nullptr;
        const long long parsed = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str()) {
            return parsed;
        }
    }
    return std::nullopt;
}

}  // namespace

token_reply read_token_reply(long status, std::string_view body) {
    token_reply reply;
    boost::system::error_code error;
    const auto value = boost::json::parse(body, error);
    const auto* object = error ? nullptr : value.if_object();
    if (object == nullptr) {
        return reply;
    }
    for (const char* name : {"error_description", "error"}) {
        if (const auto* text = object->if_contains(name); text && text->is_string() && reply.description.empty()) {
            reply.description = text->get_string();
        }
    }
    const auto* token = object->if_contains("access_token");
    if (status != 200 || token == nullptr || !token->is_string()) {
        return reply;
    }
    const auto now = std::chrono::system_clock::now();
    access_token result{std::string(token->get_string()), now + std::chrono::hours(1)};
    if (const auto* in = object->if_contains("expires_in"); in && seconds_of(*in)) {
        result.expires = now + std::chrono::seconds(*seconds_of(*in));
    } else if (const auto* on = object->if_contains("expires_on"); on && seconds_of(*on)) {
        result.expires = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds_of(*on)));
    }
    reply.token = std::move(result);
    return reply;
}

http::reply post_token_form(const std::string& url, std::string_view form, const std::string& ca_file) {
    http::transfer request;
    request.verb = http::method::post;
    request.url = url;
    request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    request.body = form;
    request.tls.ca_file = ca_file;
    return perform_with_retries(request, token_retries);
}

http::reply get_token(const std::string& url, const std::string& header, const std::string& value,
                      const std::string& ca_file) {
    http::transfer request;
    request.url = url;
    request.headers.emplace(header, value);
    request.tls.ca_file = ca_file;
    request.connect_timeout = std::chrono::seconds(2);
    return perform_with_retries(request, token_retries);
}

}  // namespace storage::cloud
