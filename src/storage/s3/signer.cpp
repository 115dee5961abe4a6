#include "storage/s3/signer.hpp"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "storage/cloud/crypto.hpp"
#include "storage/cloud/text.hpp"

namespace storage::s3 {

namespace {

// Trim the value and collapse runs of blanks into one, as the canonical form asks.
std::string trim_value(std::string_view value) {
    std::string out;
    bool blank = false;
    for (char c : value) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out.push_back(' ');
            blank = false;
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string amz_date(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[17];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

header_list signed_headers(const request_to_sign& request) {
    header_list out;
    out.reserve(request.headers.size() + 1);
    out.emplace_back("host", trim_value(request.host));
    for (const auto& [name, value] : request.headers) {
        out.emplace_back(cloud::to_lower(name), trim_value(value));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::string canonical_request(const request_to_sign& request) {
    header_list query;
    query.reserve(request.query.size());
    for (const auto& [name, value] : request.query) {
        query.emplace_back(cloud::percent_encode(name), cloud::percent_encode(value));
    }
    std::sort(query.begin(), query.end());

    std::string out = request.method + '\n' + (request.encoded_path.empty() ? "/" : request.encoded_path) + '\n';
    for (std::size_t i = 0; i < query.size(); ++i) {
        out += fmt::format("{}{}={}", i ? "&" : "", query[i].first, query[i].second);
    }
    out += '\n';
    const header_list headers = signed_headers(request);
    std::string names;
    // Repeated headers are joined into one comma-separated value.
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i > 0 && headers[i].first == headers[i - 1].first) {
            out.pop_back();
            out += fmt::format(",{}\n", headers[i].second);
            continue;
        }
        out += fmt::format("{}:{}\n", headers[i].first, headers[i].second);
        names += (names.empty() ? "" : ";") + headers[i].first;
    }
    out += '\n' + names + '\n' + request.payload_hash;
    return out;
}

std::string string_to_sign(std::string_view date, std::string_view scope, std::string_view canonical) {
    return fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", date, scope, cloud::hex_encode(cloud::sha256(canonical)));
}

std::string signing_key(std::string_view secret, std::string_view day, std::string_view region,
                        std::string_view service) {
    const std::string k_date = cloud::hmac_sha256(fmt::format("AWS4{}", secret), day);
    return cloud::hmac_sha256(cloud::hmac_sha256(cloud::hmac_sha256(k_date, region), service), "aws4_request");
}

header_list sign(request_to_sign request, const credentials& creds, std::string_view region,
                 std::string_view service, std::chrono::system_clock::time_point now) {
    const std::string date = amz_date(now);
    const std::string day = date.substr(0, 8);
    request.headers.emplace_back("x-amz-date", date);
    if (service == "s3") {
        request.headers.emplace_back("x-amz-content-sha256", request.payload_hash);
    }
    if (!creds.session_token.empty()) {
        request.headers.emplace_back("x-amz-security-token", creds.session_token);
    }
    const std::string scope = fmt::format("{}/{}/{}/aws4_request", day, region, service);
    const std::string canonical = canonical_request(request);
    const std::string signature =
        cloud::hmac_sha256(signing_key(creds.secret_access_key, day, region, service),
                           string_to_sign(date, scope, canonical));
    std::string names;
    for (const auto& [name, value] : signed_headers(request)) {
        if (names.empty() || names.substr(names.rfind(';') + 1) != name) {
            names += (names.empty() ? "" : ";") + name;
        }
    }
    header_list out = std::move(request.headers);
    out.emplace_back("Host", request.host);
    out.emplace_back("Authorization",
                     fmt::format("AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
                                 creds.access_key_id, scope, names,
                                 cloud::hex_encode(signature)));
    return out;
}

}  // namespace storage::s3
