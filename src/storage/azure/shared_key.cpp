#include "storage/azure/shared_key.hpp"

#include <algorithm>
#include <map>

#include "storage/cloud/crypto.hpp"
#include "storage/cloud/text.hpp"

namespace storage::azure {

namespace {

// The value of a header, trimmed, or the empty text.
std::string header_value(const header_list& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (cloud::iequals(key, name)) {
            return value;
        }
    }
    return {};
}

// Trim the value and fold runs of white space into one blank, as the canonical form asks.
std::string canonical_value(std::string_view value) {
    std::string out;
    bool blank = false;
    for (const char c : value) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string shared_key_string_to_sign(std::string_view account, std::string_view method, std::string_view encoded_path,
                                      std::string_view query, const header_list& headers) {
    std::string out(method);
    out += '\n';
    std::string content_length = header_value(headers, "Content-Length");
    if (content_length == "0") {
        content_length.clear();
    }
    for (const auto* name : {"Content-Encoding", "Content-Language", "", "Content-MD5", "Content-Type", "Date",
                             "If-Modified-Since", "If-Match", "If-None-Match", "If-Unmodified-Since", "Range"}) {
        out += *name == '\0' ? content_length : header_value(headers, name);
        out += '\n';
    }
    std::map<std::string, std::string> ms_headers;
    for (const auto& [key, value] : headers) {
        auto lower = cloud::to_lower(key);
        if (lower.rfind("x-ms-", 0) == 0) {
            ms_headers.emplace(std::move(lower), canonical_value(value));
        }
    }
    for (const auto& [key, value] : ms_headers) {
        out += key;
        out += ':';
        out += value;
        out += '\n';
    }
    out += '/';
    out += account;
    out += encoded_path.empty() ? std::string_view("/") : encoded_path;
    std::map<std::string, std::vector<std::string>> parameters;
    for (auto& [name, value] : cloud::parse_query(query)) {
        parameters[cloud::to_lower(name)].push_back(value);
    }
    for (auto& [name, values] : parameters) {
        std::sort(values.begin(), values.end());
        out += '\n';
        out += name;
        out += ':';
        for (std::size_t i = 0; i < values.size(); ++i) {
            out += i ? "," : "";
            out += values[i];
        }
    }
    return out;
}

std::string shared_key_authorization(std::string_view account, std::string_view account_key,
                                     std::string_view string_to_sign) {
    const auto key = cloud::base64_decode(account_key);
    std::string out = "SharedKey ";
    out += account;
    out += ':';
    out += cloud::base64_encode(cloud::hmac_sha256(key, string_to_sign));
    return out;
}

}  // namespace storage::azure
