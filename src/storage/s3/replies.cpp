#include "storage/s3/replies.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "storage/s3/errors.hpp"

namespace storage::s3 {

namespace {

struct doc_deleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using document = std::unique_ptr<xmlDoc, doc_deleter>;

// Parse without network access, entity expansion or DTD loading: replies are untrusted.
document parse_xml(std::string_view body, std::string_view what) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    if (body.size() > static_cast<std::size_t>(INT32_MAX)) {
        throw malformed_reply("[S3] Malformed {} reply: {} bytes is too large", what, body.size());
    }
    document doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                   XML_PARSE_NOBLANKS));
    if (!doc || !xmlDocGetRootElement(doc.get())) {
        throw malformed_reply("[S3] Malformed {} reply: not an XML document", what);
    }
    return doc;
}

bool named(const xmlNode* node, std::string_view name) {
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           name == reinterpret_cast<const char*>(node->name);
}

const xmlNode* child(const xmlNode* parent, std::string_view name) {
    for (const xmlNode* n = parent->children; n != nullptr; n = n->next) {
        if (named(n, name)) return n;
    }
    return nullptr;
}

std::string text_of(const xmlNode* node) {
    std::string out;
    if (node == nullptr) return out;
    for (const xmlNode* n = node->children; n != nullptr; n = n->next) {
        if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content != nullptr) {
            out += reinterpret_cast<const char*>(n->content);
        }
    }
    return out;
}

std::string child_text(const xmlNode* parent, std::string_view name) { return text_of(child(parent, name)); }

const xmlNode* required_child(const xmlNode* parent, std::string_view name, std::string_view what) {
    const xmlNode* n = child(parent, name);
    if (n == nullptr) {
        throw malformed_reply("[S3] Malformed {} reply: no <{}> element", what, name);
    }
    return n;
}

std::int64_t parse_size(std::string_view text, std::string_view what) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        throw malformed_reply("[S3] Malformed {} reply: bad size '{}'", what, text);
    }
    return value;
}

// Read `count` decimal digits at `pos`; -1 when they are not all digits.
int digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

time_point from_fields(int year, int month, int day, int hour, int minute, int second, std::int64_t micros,
                       std::string_view text) {
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60) {
        throw malformed_reply("[S3] Malformed time stamp '{}'", text);
    }
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::microseconds(micros);
}

}  // namespace

std::string strip_quotes(std::string_view etag) {
    std::string out;
    out.reserve(etag.size());
    for (char c : etag) {
        if (c != '"') out.push_back(c);
    }
    return out;
}

time_point parse_iso8601(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+00:00)
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':' || year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 ||
        second < 0) {
        throw malformed_reply("[S3] Malformed time stamp '{}'", text);
    }
    std::size_t pos = 19;
    std::int64_t micros = 0;
    if (text[pos] == '.') {
        std::int64_t scale = 100000;
        for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            micros += (text[pos] - '0') * scale;
            scale /= 10;
        }
    }
    const std::string_view zone = text.substr(pos);
    if (zone != "Z" && zone != "+00:00" && zone != "+0000") {
        throw malformed_reply("[S3] Malformed time stamp '{}'", text);
    }
    return from_fields(year, month, day, hour, minute, second, micros, text);
}

time_point parse_http_date(std::string_view text) {
    // "Wed, 01 May 2024 12:34:56 GMT"
    static constexpr std::string_view months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (text.size() != 29 || text[3] != ',' || text.substr(26) != "GMT") {
        throw malformed_reply("[S3] Malformed time stamp '{}'", text);
    }
    const std::size_t month_at = months.find(text.substr(8, 3));
    const int day = digits(text, 5, 2), year = digits(text, 12, 4);
    const int hour = digits(text, 17, 2), minute = digits(text, 20, 2), second = digits(text, 23, 2);
    if (month_at == std::string_view::npos || month_at % 3 != 0 || day < 0 || year < 0 || hour < 0 ||
        minute < 0 || second < 0) {
        throw malformed_reply("[S3] Malformed time stamp '{}'", text);
    }
    return from_fields(year, static_cast<int>(month_at / 3) + 1, day, hour, minute, second, 0, text);
}

list_page parse_list_page(std::string_view body) {
    constexpr std::string_view what = "ListObjectsV2";
    const document doc = parse_xml(body, what);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!named(root, "ListBucketResult")) {
        throw malformed_reply("[S3] Malformed {} reply: no <ListBucketResult> element", what);
    }
    list_page page;
    for (const xmlNode* n = root->children; n != nullptr; n = n->next) {
        if (!named(n, "Contents")) continue;
        listed_object object;
        object.key = text_of(required_child(n, "Key", what));
        object.size = parse_size(text_of(required_child(n, "Size", what)), what);
        object.last_modified = parse_iso8601(text_of(required_child(n, "LastModified", what)));
        object.etag = child_text(n, "ETag");
        page.objects.push_back(std::move(object));
    }
    page.truncated = child_text(root, "IsTruncated") == "true";
    page.next_continuation_token = child_text(root, "NextContinuationToken");
    return page;
}

std::optional<error_reply> parse_error_reply(std::string_view body) {
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
    document doc;
    try {
        doc = parse_xml(body, "error");
    } catch (const malformed_reply&) {
        return std::nullopt;  // a proxy's HTML page, say: the status alone tells the error
    }
    const xmlNode* error = xmlDocGetRootElement(doc.get());
    if (named(error, "ErrorResponse")) {
        error = child(error, "Error");
    }
    if (error == nullptr || !named(error, "Error")) return std::nullopt;
    return error_reply{child_text(error, "Code"), child_text(error, "Message")};
}

std::string parse_bucket_location(std::string_view body) {
    const document doc = parse_xml(body, "GetBucketLocation");
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!named(root, "LocationConstraint")) {
        throw malformed_reply("[S3] Malformed GetBucketLocation reply: no <LocationConstraint> element");
    }
    const std::string region = text_of(root);
    if (region.empty()) return "us-east-1";
    if (region == "EU") return "eu-west-1";
    return region;
}

session_credentials parse_assumed_credentials(std::string_view body) {
    constexpr std::string_view what = "AssumeRole";
    const document doc = parse_xml(body, what);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* result = nullptr;
    for (const xmlNode* n = root->children; n != nullptr && result == nullptr; n = n->next) {
        if (named(n, "AssumeRoleResult") || named(n, "AssumeRoleWithWebIdentityResult")) result = n;
    }
    if (result == nullptr) {
        throw malformed_reply("[S3] Malformed {} reply: no <AssumeRoleResult> element", what);
    }
    const xmlNode* creds = required_child(result, "Credentials", what);
    session_credentials out{text_of(required_child(creds, "AccessKeyId", what)),
                            text_of(required_child(creds, "SecretAccessKey", what)),
                            text_of(required_child(creds, "SessionToken", what)),
                            parse_iso8601(text_of(required_child(creds, "Expiration", what)))};
    if (out.access_key_id.empty() || out.secret_access_key.empty()) {
        throw malformed_reply("[S3] Malformed {} reply: empty credentials", what);
    }
    return out;
}

}  // namespace storage::s3
