#include "storage/http/http_reader.hpp"

#include "runtime/base/system.hpp"
#include "storage/http/transfer.hpp"
#include "storage/paths.hpp"
#include "storage/queues.hpp"

#include <charconv>

namespace storage {

namespace {

http::transfer make_request(http::method verb, std::string url, const std::string& ca_file) {
    http::transfer request;
    request.verb = verb;
    request.url = std::move(url);
    request.tls.ca_file = ca_file;
    return request;
}

// The key below the root for the key rule: a reader whose location does not end in "/" (a bare
// origin, say) joins keys by plain concatenation, so their one leading "/" is the separator.
std::string_view relative_key(std::string_view root, std::string_view key) {
    return !root.ends_with('/') && key.starts_with('/') ? key.substr(1) : key;
}

}  // namespace

http_reader::http_reader(const std::string& url, options_map options)
    : origin_(http_origin(url)),
      root_path_(url.substr(origin_.size())),
      options_(std::move(options)),
      ca_file_(base::find_ca_bundle()) {}

async::promise<std::int64_t> http_reader::length(const std::string& key) {
    return with_checked_key<std::int64_t>(relative_key(url(), key), url(), [&] {
        return impl::run_on_storage_queue([request = make_request(http::method::head, url() + key, ca_file_), key] {
            const http::reply answer = http::perform(request);
            if (answer.status == 404 || answer.status == 410) {
                return std::int64_t{-1};
            }
            if (answer.status < 200 || answer.status > 399) {
                throw reader_error(redact_url(key), answer.status, answer.error);
            }
            std::int64_t size = 0;
            if (const auto length = answer.header("Content-Length")) {
                std::from_chars(length->data(), length->data() + length->size(), size);
            }
            return size;
        });
    });
}

async::promise<std::vector<resource_meta>> http_reader::list(const std::string& prefix) {
    throw reader_error(prefix, 501, "not_implemented");
}

async::promise<std::optional<resource_meta>> http_reader::metadata(const std::string& key) {
    throw reader_error(key, 501, "not_implemented");
}

async::promise<base::read_buffer> http_reader::read(const std::string& key,
                                                    std::pair<std::int64_t, std::int64_t> range,
                                                    fetch_options options) {
    return with_checked_key<base::read_buffer>(relative_key(url(), key), url(), [&] {
        auto request = make_request(http::method::get, url() + key, ca_file_);
        request.headers.emplace("Range", make_range_header(range.first, range.second));
        return impl::run_on_storage_queue(
            [request = std::move(request), key] {
                http::reply answer = http::perform(request);
                if (answer.status == 404) {
                    throw storage_key_not_found("Can't fetch resource - {} {} ", redact_url(request.url), answer.error);
                }
                if (answer.status < 200 || answer.status > 399) {
                    throw reader_error(redact_url(key), answer.status, answer.error);
                }
                return base::read_buffer::from_string(std::move(answer.body));
            },
            options.priority);
    });
}

std::shared_ptr<reader> http_reader::sub_reader(const std::string& path) {
    check_key_inside(relative_key(url(), path), url());
    return std::make_shared<http_reader>(url() + path, options_);
}

std::shared_ptr<writer> http_reader::writer() {
    return nullptr;
}

async::promise<void> http_reader::refresh_credentials() {
    return async::make_fulfilled_promise();
}

}  // namespace storage
