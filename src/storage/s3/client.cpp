#include "storage/s3/client.hpp"

#include <charconv>

#include <fmt/format.h>

#include "storage/cloud/crypto.hpp"
#include "storage/cloud/text.hpp"

namespace storage::s3 {

namespace {

bool success(long status) { return status >= 200 && status < 300; }

std::string trimmed_endpoint(std::string endpoint) {
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint;
}

}  // namespace

std::string public_s3_endpoint(const std::string& region) {
    return fmt::format("https://s3.{}.amazonaws.com", region.empty() ? "us-east-1" : region);
}

std::string range_header(std::pair<std::int64_t, std::int64_t> range) {
    if (range.second == 0) return fmt::format("bytes={}-", range.first);
    return fmt::format("bytes={}-{}", range.first, range.second - 1);
}

client::client(client_config config, std::shared_ptr<credentials_source> credentials)
    : config_(std::move(config)), credentials_(std::move(credentials)) {
    where_.endpoint = trimmed_endpoint(config_.endpoint.empty() ? public_s3_endpoint(config_.region) : config_.endpoint);
    where_.region = config_.region;
    where_.service = "s3";
    where_.ca_file = config_.ca_file;
    where_.connect_timeout = config_.connect_timeout;
    where_.stall_timeout = config_.stall_timeout;
}

outcome<http_reply> client::send_(http::method verb, const std::string& bucket, const std::string& key,
                                  header_list query, header_list headers, std::string_view body) const {
    signed_request request;
    request.verb = verb;
    request.encoded_path = "/" + cloud::percent_encode(bucket, false);
    if (!key.empty()) {
        request.encoded_path += "/" + cloud::percent_encode(key, true);
    }
    request.query = std::move(query);
    request.headers = std::move(headers);
    request.body = body;
    const s3::credentials keys = credentials_ ? credentials_->get() : s3::credentials{};
    auto reply = send(where_, request, keys);
    if (reply.ok() && !success(reply.value().status)) {
        return reply_error(reply.value());
    }
    return reply;
}

outcome<std::string> client::get_object(const std::string& bucket, const std::string& key,
                                        std::pair<std::int64_t, std::int64_t> range) const {
    header_list headers;
    if (range.first != 0 || range.second != 0) {
        headers.emplace_back("Range", range_header(range));
    }
    auto reply = send_(http::method::get, bucket, key, {}, std::move(headers), {});
    if (!reply.ok()) return reply.error();
    return std::move(reply.value().body);
}

outcome<object_head> client::head_object(const std::string& bucket, const std::string& key) const {
    auto reply = send_(http::method::head, bucket, key, {}, {}, {});
    if (!reply.ok()) return reply.error();
    const http_reply& r = reply.value();
    object_head head;
    const auto length = r.headers.find("Content-Length");
    if (length == r.headers.end() ||
        std::from_chars(length->second.data(), length->second.data() + length->second.size(), head.size).ec !=
            std::errc()) {
        throw malformed_reply("[S3] Malformed HeadObject reply: no Content-Length");
    }
    if (const auto modified = r.headers.find("Last-Modified"); modified != r.headers.end()) {
        head.last_modified = parse_http_date(modified->second);
    }
    if (const auto etag = r.headers.find("ETag"); etag != r.headers.end()) {
        head.etag = etag->second;
    }
    return head;
}

outcome<list_page> client::list_objects(const std::string& bucket, const std::string& prefix,
                                        const std::string& token) const {
    header_list query{{"list-type", "2"}, {"prefix", prefix}};
    if (!token.empty()) {
        query.emplace_back("continuation-token", token);
    }
    auto reply = send_(http::method::get, bucket, "", std::move(query), {}, {});
    if (!reply.ok()) return reply.error();
    return parse_list_page(reply.value().body);
}

outcome<done> client::put_object(const std::string& bucket, const std::string& key, std::string_view data,
                                 bool only_if_absent) const {
    header_list headers;
    if (only_if_absent) {
        headers.emplace_back("If-None-Match", "*");
    }
    auto reply = send_(http::method::put, bucket, key, {}, std::move(headers), data);
    if (!reply.ok()) return reply.error();
    return done{};
}

outcome<done> client::delete_object(const std::string& bucket, const std::string& key) const {
    auto reply = send_(http::method::del, bucket, key, {}, {}, {});
    if (!reply.ok()) return reply.error();
    return done{};
}

outcome<std::string> client::bucket_region(const std::string& bucket) const {
    auto reply = send_(http::method::get, bucket, "", {{"location", ""}}, {}, {});
    if (!reply.ok()) return reply.error();
    return parse_bucket_location(reply.value().body);
}

}  // namespace storage::s3
