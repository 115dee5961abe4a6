#include "storage/azure/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "runtime/base/system.hpp"
#include "storage/cloud/crypto.hpp"
#include "storage/cloud/retry.hpp"
#include "storage/cloud/text.hpp"
#include "storage/errors.hpp"

namespace storage::azure {

namespace {

constexpr const char* api_version = "2021-12-02";

// The path part of a URL ("http://h:1/a/b" gives "/a/b"; none gives "").
std::string_view url_path(std::string_view url) {
    const auto scheme = url.find("://");
    const auto slash = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
}

std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    return text;
}

int64_t header_int(const http::reply& reply, std::string_view name) {
    const auto value = reply.header(name);
    if (!value || value->empty()) {
        return 0;
    }
    try {
        return std::stoll(std::string(*value));
    } catch (const std::exception&) {
        throw malformed_reply("The reply header {} holds '{}', not a number", name, *value);
    }
}

std::string block_id(std::size_t index) {
    // Ids of one blob must all have the same length.
    return cloud::base64_encode(fmt::format("block-{:08}", index));
}

}  // namespace

service_error::service_error(int status_, std::string code_, std::string message_)
    : exception("Azure request failed with status {} ({}): {}", status_, code_, message_),
      status(status_),
      code(std::move(code_)),
      service_message(std::move(message_)) {
    details()["status"] = std::to_string(status);
    details()["code"] = code;
}

token_credential::~token_credential() = default;

blob_service_client::blob_service_client(std::string endpoint, std::string account, std::string account_key,
                                         std::shared_ptr<token_credential> credential, azure_blob_options options)
    : account_(std::move(account)),
      account_key_(std::move(account_key)),
      credential_(std::move(credential)),
      options_(std::move(options)),
      auth_(!account_key_.empty() ? auth::shared_key
            : credential_         ? auth::token
                                  : auth::sas_or_anonymous) {
    const auto question = endpoint.find('?');
    base_url_ = std::string(trim_slashes(std::string_view(endpoint).substr(0, question)));
    if (question != std::string::npos) {
        sas_query_ = endpoint.substr(question + 1);
    }
    if (auth_ == auth::shared_key) {
        // Refuse a key that is not base64 now rather than at every request.
        (void)cloud::base64_decode(account_key_);
    }
}

std::string blob_service_client::path_(std::string_view container, std::string_view blob) const {
    std::string path(trim_slashes(url_path(base_url_)));
    path += '/';
    path += cloud::percent_encode(trim_slashes(container), false);
    if (!blob.empty()) {
        path += '/';
        path += cloud::percent_encode(blob, true);
    }
    return path;
}

void blob_service_client::authorize_(std::string_view method, std::string_view path, std::string_view query,
                                     header_list& headers, std::size_t content_length) const {
    headers.emplace_back("x-ms-date", cloud::http_date(std::chrono::system_clock::now()));
    headers.emplace_back("x-ms-version", api_version);
    switch (auth_) {
        case auth::shared_key: {
            auto signed_headers = headers;
            signed_headers.emplace_back("Content-Length", std::to_string(content_length));
            const auto text = shared_key_string_to_sign(account_, method, path, query, signed_headers);
            headers.emplace_back("Authorization", shared_key_authorization(account_, account_key_, text));
            break;
        }
        case auth::token:
            headers.emplace_back("Authorization", "Bearer " + credential_->token());
            break;
        case auth::sas_or_anonymous:
            break;
    }
}

http::reply blob_service_client::send_(http::method method, std::string_view container, std::string_view blob,
                                       std::string query, header_list headers, std::string_view body) const {
    if (!sas_query_.empty() && auth_ != auth::shared_key) {
        query += query.empty() ? "" : "&";
        query += sas_query_;
    }
    const auto path = path_(container, blob);
    authorize_(http::method_name(method), path, query, headers, body.size());

    http::transfer request;
    request.verb = method;
    request.url = base_url_.substr(0, base_url_.size() - trim_slashes(url_path(base_url_)).size()) + path +
                  (query.empty() ? "" : "?" + query);
    for (auto& [name, value] : headers) {
        request.headers.emplace(std::move(name), std::move(value));
    }
    request.body = body;
    request.tls.ca_file = options_.ca_file;
    request.connect_timeout = options_.connect_timeout;
    const cloud::retry_settings retries{options_.max_retries, options_.retry_delay, options_.max_retry_delay, {}};
    auto reply = cloud::perform_with_retries(request, retries);
    if (!reply.completed()) {
        throw transport_error("Azure request {} {} failed: {}", http::method_name(method),
                              storage::redact_url(request.url), reply.error);
    }
    if (reply.status >= 400) {
        const auto error = parse_error_body(reply.body);
        std::string code(reply.header("x-ms-error-code").value_or(std::string_view()));
        throw service_error(static_cast<int>(reply.status), code.empty() ? error.code : code,
                            error.message.empty() ? fmt::format("HTTP status {}", reply.status) : error.message);
    }
    return reply;
}

blob_properties blob_service_client::get_properties(std::string_view container, std::string_view blob) const {
    const auto reply = send_(http::method::head, container, blob, {}, {});
    blob_properties properties;
    properties.size = header_int(reply, "Content-Length");
    properties.last_modified = cloud::parse_http_date(reply.header("Last-Modified").value_or(""));
    properties.etag = std::string(reply.header("ETag").value_or(""));
    properties.blob_type = std::string(reply.header("x-ms-blob-type").value_or(""));
    return properties;
}

download_result blob_service_client::download(std::string_view container, std::string_view blob,
                                              std::optional<std::pair<int64_t, int64_t>> range) const {
    header_list headers;
    if (range) {
        headers.emplace_back("x-ms-range", range->second > 0
                                               ? fmt::format("bytes={}-{}", range->first, range->second - 1)
                                               : fmt::format("bytes={}-", range->first));
    }
    auto reply = send_(http::method::get, container, blob, {}, std::move(headers));
    download_result result;
    result.announced_length =
        reply.header("Content-Length") ? header_int(reply, "Content-Length") : static_cast<int64_t>(reply.body.size());
    result.bytes = std::move(reply.body);
    return result;
}

list_page blob_service_client::list_blobs(std::string_view container, std::string_view prefix, std::string_view marker,
                                          int max_results) const {
    std::string query = "restype=container&comp=list&include=metadata&maxresults=" + std::to_string(max_results);
    if (!prefix.empty()) {
        query += "&prefix=" + cloud::percent_encode(prefix);
    }
    if (!marker.empty()) {
        query += "&marker=" + cloud::percent_encode(marker);
    }
    return parse_list_page(send_(http::method::get, container, {}, std::move(query), {}).body);
}

void blob_service_client::upload(std::string_view container, std::string_view blob, std::string_view data,
                                 bool if_absent) const {
    header_list conditions;
    if (if_absent) {
        conditions.emplace_back("If-None-Match", "*");
    }
    if (static_cast<int64_t>(data.size()) <= options_.single_upload_limit) {
        auto headers = conditions;
        headers.emplace_back("x-ms-blob-type", "BlockBlob");
        send_(http::method::put, container, blob, {}, std::move(headers), data);
        return;
    }
    // Staged upload: blocks go up in parallel, then one request commits them in order. An
    // uncommitted block never becomes visible, so a failure leaves the old blob in place.
    const auto block_size = static_cast<std::size_t>(std::max<int64_t>(options_.block_size, 1));
    const std::size_t blocks = (data.size() + block_size - 1) / block_size;
    std::vector<std::string> ids(blocks);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_error;
    std::mutex error_lock;
    auto worker = [&] {
        for (std::size_t i = next++; i < blocks && !failed; i = next++) {
            try {
                ids[i] = block_id(i);
                send_(http::method::put, container, blob, "comp=block&blockid=" + cloud::percent_encode(ids[i]), {},
                      data.substr(i * block_size, block_size));
            } catch (...) {
                const std::lock_guard lock(error_lock);
                if (!first_error) {
                    first_error = std::current_exception();
                }
                failed = true;
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        const auto count =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(options_.upload_concurrency, 1)), blocks);
        for (std::size_t t = 0; t < count; ++t) {
            threads.emplace_back(worker);
        }
    }
    if (first_error) {
        std::rethrow_exception(first_error);
    }
    const auto body = block_list_body(ids);
    auto headers = conditions;
    headers.emplace_back("Content-Type", "application/xml");
    send_(http::method::put, container, blob, "comp=blocklist", std::move(headers), body);
}

void blob_service_client::create_container(std::string_view container) const {
    try {
        send_(http::method::put, container, {}, "restype=container", {});
    } catch (const service_error& e) {
        if (e.code != "ContainerAlreadyExists") {
            throw;
        }
    }
}

bool blob_service_client::delete_blob(std::string_view container, std::string_view blob) const {
    const auto reply = send_(http::method::del, container, blob, {}, {});
    return reply.status == 202 || reply.status == 200;
}

std::vector<batch_reply_part> blob_service_client::delete_batch(std::string_view container,
                                                                const std::vector<std::string>& blobs) const {
    std::vector<batch_part> parts;
    parts.reserve(blobs.size());
    for (const auto& blob : blobs) {
        batch_part part;
        part.method = "DELETE";
        part.path_and_query = path_(container, blob);
        std::string query = auth_ == auth::sas_or_anonymous ? sas_query_ : std::string();
        authorize_("DELETE", part.path_and_query, query, part.headers, 0);
        part.headers.emplace_back("Content-Length", "0");
        if (!query.empty()) {
            part.path_and_query += "?" + query;
        }
        parts.push_back(std::move(part));
    }
    const auto boundary = "batch_" + base::generate_uuid();
    const auto body = batch_request_body(boundary, parts);
    header_list headers{{"Content-Type", "multipart/mixed; boundary=" + boundary}};
    const auto reply =
        send_(http::method::post, container, {}, "restype=container&comp=batch", std::move(headers), body);
    return parse_batch_reply(reply.header("Content-Type").value_or(""), reply.body, blobs.size());
}

}  // namespace storage::azure
