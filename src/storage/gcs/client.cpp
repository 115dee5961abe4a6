#include "storage/gcs/client.hpp"

#include <fmt/format.h>
#include <boost/json.hpp>

#include "storage/cloud/text.hpp"
#include "storage/errors.hpp"

namespace storage::gcs {

namespace {

constexpr int retried_statuses[] = {408, 429, 500, 502, 503, 504};

std::string object_path(std::string_view bucket, std::string_view object) {
    return "/storage/v1/b/" + cloud::percent_encode(bucket) + "/o/" + cloud::percent_encode(object);
}

const boost::json::object& as_object(const boost::json::value& value, std::string_view what) {
    if (!value.is_object()) {
        throw std::invalid_argument(fmt::format("The {} is not a JSON object", what));
    }
    return value.get_object();
}

std::string text_member(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

int64_t number_member(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    if (value == nullptr) {
        return 0;
    }
    if (value->is_int64()) {
        return value->get_int64();
    }
    if (value->is_uint64()) {
        return static_cast<int64_t>(value->get_uint64());
    }
    if (value->is_string()) {
        // The API sends 64-bit numbers as decimal strings.
        return std::stoll(std::string(value->get_string()));
    }
    throw std::invalid_argument(fmt::format("The member \"{}\" is not a number", name));
}

object_metadata read_resource(const boost::json::object& object) {
    object_metadata metadata;
    metadata.bucket = text_member(object, "bucket");
    metadata.name = text_member(object, "name");
    metadata.size = number_member(object, "size");
    metadata.generation = number_member(object, "generation");
    metadata.updated = cloud::parse_rfc3339(text_member(object, "updated"));
    metadata.etag = text_member(object, "etag");
    return metadata;
}

object_page read_listing(const boost::json::value& value) {
    const auto& object = as_object(value, "object listing");
    object_page page;
    if (const auto* items = object.if_contains("items")) {
        if (!items->is_array()) {
            throw std::invalid_argument("The member \"items\" is not an array");
        }
        for (const auto& item : items->get_array()) {
            page.objects.push_back(read_resource(as_object(item, "listed object")));
        }
    }
    page.next_page_token = text_member(object, "nextPageToken");
    return page;
}

template <class F>
auto parsed(const status_or<std::string>& body, std::string_view what, F&& read)
    -> status_or<decltype(read(std::declval<const boost::json::value&>()))> {
    if (!body.ok()) {
        return body.get_status();
    }
    try {
        return read(boost::json::parse(body.value()));
    } catch (const std::exception& e) {
        return status{code::internal, fmt::format("Cannot read the {} in the reply: {}", what, e.what())};
    }
}

}  // namespace

credentials::~credentials() = default;

int code_of_http_status(long http_status) {
    switch (http_status) {
        case 400:
            return code::invalid_argument;
        case 401:
            return code::unauthenticated;
        case 403:
            return code::permission_denied;
        case 404:
            return code::not_found;
        case 409:
            return code::aborted;
        case 412:
            return code::failed_precondition;
        case 416:
            return code::out_of_range;
        case 429:
            return code::resource_exhausted;
        case 500:
        case 502:
        case 503:
        case 504:
            return code::unavailable;
        default:
            return http_status > 500                         ? code::internal
                   : http_status >= 200 && http_status < 300 ? code::ok
                                                             : code::unknown;
    }
}

object_page parse_object_page(std::string_view json) { return read_listing(boost::json::parse(json)); }

object_metadata parse_object_metadata(std::string_view json) {
    return read_resource(as_object(boost::json::parse(json), "object resource"));
}

client::client(client_options options) : options_(std::move(options)) {
    while (!options_.endpoint.empty() && options_.endpoint.back() == '/') {
        options_.endpoint.pop_back();
    }
}

status_or<std::string> client::send_(http::method method, const std::string& path_and_query, std::string_view body,
                                     std::optional<std::pair<int64_t, int64_t>> range) const {
    http::transfer request;
    request.verb = method;
    request.url = options_.endpoint + path_and_query;
    request.body = body;
    request.tls.ca_file = options_.ca_file;
    if (options_.auth) {
        auto authorization = options_.auth->authorization();
        if (!authorization.ok()) {
            return authorization.get_status();
        }
        if (!authorization.value().empty()) {
            request.headers.emplace("Authorization", std::move(authorization.value()));
        }
    }
    if (range) {
        request.headers.emplace("Range", fmt::format("bytes={}-{}", range->first, range->second - 1));
    }
    if (method == http::method::post) {
        request.headers.emplace("Content-Type", "application/octet-stream");
    }
    auto reply = cloud::perform_with_retries(request, options_.retry, retried_statuses);
    if (!reply.completed()) {
        return status{code::unavailable, fmt::format("{} {} failed: {}", http::method_name(method),
                                                     storage::redact_url(request.url), reply.error)};
    }
    if (reply.status >= 200 && reply.status < 300) {
        return std::move(reply.body);
    }
    std::string message;
    boost::system::error_code error;
    const auto document = boost::json::parse(reply.body, error);
    if (!error && document.is_object()) {
        if (const auto* inner = document.get_object().if_contains("error"); inner && inner->is_object()) {
            message = text_member(inner->get_object(), "message");
        }
    }
    if (message.empty()) {
        message = fmt::format("HTTP status {}", reply.status);
    }
    return status{code_of_http_status(reply.status), std::move(message)};
}

status_or<object_metadata> client::get_object_metadata(std::string_view bucket, std::string_view object) const {
    return parsed(send_(http::method::get, object_path(bucket, object), {}, std::nullopt), "object resource",
                  [](const boost::json::value& v) { return read_resource(as_object(v, "object resource")); });
}

status_or<std::string> client::read_object(std::string_view bucket, std::string_view object,
                                           std::optional<std::pair<int64_t, int64_t>> range) const {
    return send_(http::method::get, object_path(bucket, object) + "?alt=media", {}, range);
}

status_or<object_page> client::list_objects(std::string_view bucket, std::string_view prefix,
                                            std::string_view page_token) const {
    std::string path = "/storage/v1/b/" + cloud::percent_encode(bucket) + "/o?prefix=" + cloud::percent_encode(prefix);
    if (!page_token.empty()) {
        path += "&pageToken=" + cloud::percent_encode(page_token);
    }
    return parsed(send_(http::method::get, path, {}, std::nullopt), "object listing", &read_listing);
}

status_or<object_metadata> client::insert_object(std::string_view bucket, std::string_view object,
                                                 std::string_view data, bool if_absent) const {
    std::string path = "/upload/storage/v1/b/" + cloud::percent_encode(bucket) +
                       "/o?uploadType=media&name=" + cloud::percent_encode(object);
    if (if_absent) {
        path += "&ifGenerationMatch=0";
    }
    auto result = parsed(send_(http::method::post, path, data, std::nullopt), "object resource",
                         [](const boost::json::value& v) { return read_resource(as_object(v, "object resource")); });
    if (if_absent && result.get_status().code == code::failed_precondition) {
        return status{code::already_exists, result.get_status().message};
    }
    return result;
}

status client::delete_object(std::string_view bucket, std::string_view object) const {
    auto result = send_(http::method::del, object_path(bucket, object), {}, std::nullopt);
    return result.get_status();
}

}  // namespace storage::gcs
