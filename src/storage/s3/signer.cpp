#include "storage/s3/signer.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace storage::s3 {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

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

struct mac_deleter {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};

// The HMAC algorithm, fetched once: fetching costs a provider look-up under a lock.
EVP_MAC* hmac_algorithm() {
    static const std::unique_ptr<EVP_MAC, mac_deleter> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) {
        throw std::runtime_error("OpenSSL has no HMAC implementation");
    }
    return mac.get();
}

}  // namespace

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

std::string uri_encode(std::string_view text, bool keep_slash) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (is_unreserved(c) || (keep_slash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 0x0f]);
        }
    }
    return out;
}

std::string sha256_hex(std::string_view data) {
    std::uint8_t digest[32];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 digest failed");
    }
    return to_hex(digest, size);
}

std::array<std::uint8_t, 32> hmac_sha256(std::string_view key, std::string_view data) {
    std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(hmac_algorithm()),
                                                                  &EVP_MAC_CTX_free);
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    std::array<std::uint8_t, 32> out{};
    std::size_t size = 0;
    if (!ctx ||
        EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     params) != 1 ||
        EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &size, out.size()) != 1 || size != out.size()) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return out;
}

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
        out.emplace_back(lower(name), trim_value(value));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::string canonical_request(const request_to_sign& request) {
    header_list query;
    query.reserve(request.query.size());
    for (const auto& [name, value] : request.query) {
        query.emplace_back(uri_encode(name, false), uri_encode(value, false));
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
    return fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", date, scope, sha256_hex(canonical));
}

std::array<std::uint8_t, 32> signing_key(std::string_view secret, std::string_view day,
                                         std::string_view region, std::string_view service) {
    auto as_view = [](const std::array<std::uint8_t, 32>& key) {
        return std::string_view(reinterpret_cast<const char*>(key.data()), key.size());
    };
    const std::string first_key = fmt::format("AWS4{}", secret);
    const auto k_date = hmac_sha256(first_key, day);
    const auto k_region = hmac_sha256(as_view(k_date), region);
    const auto k_service = hmac_sha256(as_view(k_region), service);
    return hmac_sha256(as_view(k_service), "aws4_request");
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
    const auto key = signing_key(creds.secret_access_key, day, region, service);
    const auto signature = hmac_sha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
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
                                 to_hex(signature.data(), signature.size())));
    return out;
}

}  // namespace storage::s3
