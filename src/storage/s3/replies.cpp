#include "storage/s3/replies.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "storage/cloud/text.hpp"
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

}  // namespace

std::string strip_quotes(std::string_view etag) {
    std::string out;
    out.reserve(etag.size());
    for (char c : etag) {
        if (c != '"') out.push_back(c);
    }
    return out;
}

namespace {

// The shared parsers answer the epoch for a text that is not a time; no S3 time is the epoch.
time_point checked_time(time_point parsed, std::string_view text) {
    if (parsed == time_point{}) {
        throw malformed_reply("[S3] Malformed time stamp '{}'", text);
    }
    return parsed;
}

}  // namespace

time_point parse_iso8601(std::string_view text) { return checked_time(cloud::parse_rfc3339(text), text); }

time_point parse_http_date(std::string_view text) { return checked_time(cloud::parse_http_date(text), text); }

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
    // <Error> of S3, <ErrorResponse><Error> of STS, <ErrorResponse><Errors><Error> of others.
    const xmlNode* error = xmlDocGetRootElement(doc.get());
    if (named(error, "ErrorResponse")) {
        const xmlNode* errors = child(error, "Errors");
        error = errors != nullptr ? child(errors, "Error") : child(error, "Error");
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
