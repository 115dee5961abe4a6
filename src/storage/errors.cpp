#include "storage/errors.hpp"

#include <optional>
#include <utility>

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

namespace {

// Where the user information of a URL ("alice:PW" in "http://alice:PW@host/") starts and how long
// it is; nullopt when the URL has none.
std::optional<std::pair<std::size_t, std::size_t>> user_info_of(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t authority = scheme_end + 3;
    const auto authority_end = url.find_first_of("/?#", authority);
    const auto at = url.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
    if (at == std::string::npos || at < authority || (authority_end != std::string::npos && at > authority_end)) {
        return std::nullopt;
    }
    return std::pair{authority, at - authority};
}

}  // namespace

std::string without_user_info(const std::string& url) {
    std::string out = url;
    if (const auto user = user_info_of(url)) {
        out.erase(user->first, user->second + 1);  // the "@" goes with it
    }
    return out;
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
    if (const auto user = user_info_of(out)) {
        out.replace(user->first, user->second, "<redacted>");
    }
    return out;
}

}  // namespace storage
