#include "storage/s3/transport.hpp"

#include <fmt/format.h>

#include "storage/cloud/crypto.hpp"
#include "storage/cloud/text.hpp"

#include "storage/s3/replies.hpp"

namespace storage::s3 {

std::string endpoint_host(std::string_view endpoint) {
    const std::size_t scheme = endpoint.find("://");
    std::string_view rest = scheme == std::string_view::npos ? endpoint : endpoint.substr(scheme + 3);
    rest = rest.substr(0, rest.find('/'));
    // Default ports are not part of the Host header.
    if (endpoint.starts_with("https://") && rest.ends_with(":443")) rest.remove_suffix(4);
    if (endpoint.starts_with("http://") && rest.ends_with(":80")) rest.remove_suffix(3);
    return std::string(rest);
}

outcome<http_reply> send(const endpoint_settings& where, const signed_request& request, const credentials& keys) {
    http::transfer transfer;
    transfer.verb = request.verb;
    transfer.url = where.endpoint + request.encoded_path;
    if (!request.query.empty()) {
        for (std::size_t i = 0; i < request.query.size(); ++i) {
            transfer.url += fmt::format("{}{}={}", i == 0 ? "?" : "&", cloud::percent_encode(request.query[i].first, false),
                                        cloud::percent_encode(request.query[i].second, false));
        }
    }
    transfer.body = request.body;
    transfer.tls.ca_file = where.ca_file;
    transfer.connect_timeout = where.connect_timeout;
    transfer.stall_timeout = where.stall_timeout;
    // Redirects are answered by the service with an error naming the right region; following
    // them would re-send signed headers to another host.
    transfer.follow_redirects = false;

    header_list headers = request.headers;
    if (!keys.empty()) {
        request_to_sign to_sign{std::string(http::method_name(request.verb)), endpoint_host(where.endpoint),
                                request.encoded_path, request.query, request.headers,
                                request.sign_body ? cloud::hex_encode(cloud::sha256(request.body)) : std::string(unsigned_payload)};
        headers = sign(std::move(to_sign), keys, where.region, where.service, std::chrono::system_clock::now());
    }
    for (auto& [name, value] : headers) {
        transfer.headers.emplace(std::move(name), std::move(value));
    }
    http::reply reply = http::perform(transfer);
    if (!reply.completed()) {
        return network_s3_error(reply.error.empty() ? fmt::format("transfer failed ({})", reply.error_code)
                                                    : reply.error);
    }
    return http_reply{reply.status, std::move(reply.headers), std::move(reply.body)};
}

s3_error reply_error(const http_reply& reply) {
    const auto parsed = parse_error_reply(reply.body);
    const int status = static_cast<int>(reply.status);
    if (!parsed) {
        return make_s3_error(status, "", fmt::format("HTTP status {}", status));
    }
    return make_s3_error(status, parsed->code, parsed->message);
}

}  // namespace storage::s3
