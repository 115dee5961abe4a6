#include "storage/errors.hpp"

namespace storage {

namespace {

void fill_details(base::exception& error, const std::string& resource, std::int64_t code,
                  const std::string& message) {
    error.details() = {{"resource", resource}, {"errorCode", std::to_string(code)}, {"message", message}};
}

}  // namespace

reader_error::reader_error(const std::string& resource, std::int64_t code, const std::string& message)
    : exception("Storage reader error: resource: {} message: {} ", resource, message) {
    fill_details(*this, resource, code, message);
}

writer_error::writer_error(const std::string& resource, std::int64_t code, const std::string& message)
    : exception("Storage reader error: resource: {} message: {} ", resource, message) {
    fill_details(*this, resource, code, message);
}

std::string redact_url(const std::string& url) {
    const auto scheme_end = url.find("://");
    const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    std::string out = url;
    const auto fragment = out.find('#', authority);
    if (fragment != std::string::npos) {
        out.erase(fragment);
    }
    const auto query = out.find('?', authority);
    if (query != std::string::npos && query + 1 < out.size()) {
        out.replace(query + 1, std::string::npos, "<redacted>");
    }
    if (scheme_end != std::string::npos) {
        const auto authority_end = out.find_first_of("/?", authority);
        const auto at = out.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
        if (at != std::string::npos && at >= authority &&
            (authority_end == std::string::npos || at < authority_end)) {
            out.replace(authority, at - authority, "<redacted>");
        }
    }
    return out;
}

}  // namespace storage
