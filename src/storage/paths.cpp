#include "storage/paths.hpp"

#include "storage/errors.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace storage {

namespace {

std::string collapse_runs(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c != '/' || out.empty() || out.back() != '/') {
            out.push_back(c);
        }
    }
    return out;
}

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) noexcept {
    for (auto prefix : prefixes) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// True when one "/"-separated segment of `key` is `name`.
bool has_segment(std::string_view key, std::string_view name) noexcept {
    std::size_t start = 0;
    while (start <= key.size()) {
        const auto end = std::min(key.find('/', start), key.size());
        if (key.substr(start, end - start) == name) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The key with every control byte written as \xNN, for messages.
std::string printable_key(std::string_view key) {
    std::string out;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string normalize_root(std::string_view path) {
    std::string out = collapse_runs(path);
    if (!out.empty() && out.back() != '/') {
        out.push_back('/');
    }
    return out;
}

std::string collapse_slashes(std::string_view path) {
    std::string out = collapse_runs(path);
    if (!out.empty() && out.front() == '/') {
        out.erase(0, 1);
    }
    return out;
}

bool has_path_prefix(std::string_view key, std::string_view prefix) noexcept {
    if (!key.starts_with(prefix)) {
        return false;
    }
    return prefix.empty() || prefix.back() == '/' || key.size() == prefix.size() || key[prefix.size()] == '/';
}

bool has_parent_segment(std::string_view key) noexcept { return has_segment(key, ".."); }

void check_key_inside(std::string_view key, std::string_view root) {
    const auto control = std::find_if(key.begin(), key.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
    });
    if (control != key.end()) {
        throw invalid_key("The key '{}' holds a control byte; keys under the storage root '{}' may not.",
                          printable_key(key), redact_url(std::string(root)));
    }
    if (key.starts_with('/')) {
        throw invalid_key("The key '{}' is absolute; keys are relative to the storage root '{}'.", key,
                          redact_url(std::string(root)));
    }
    if (has_parent_segment(key)) {
        throw invalid_key("The key '{}' leaves the storage root '{}'.", key, redact_url(std::string(root)));
    }
    if (has_segment(key, ".")) {
        throw invalid_key("The key '{}' has a \".\" segment; keys under the storage root '{}' may not.", key,
                          redact_url(std::string(root)));
    }
}

std::string_view url_scheme(std::string_view url) noexcept {
    const auto at = url.find("://");
    if (at == std::string_view::npos) {
        return {};
    }
    return url.substr(0, at);
}

std::string strip_url_scheme(std::string_view url) {
    for (std::string_view prefix : {"gs://", "gcs://", "gcp://", "s3://", "azure://", "az://", "mem://"}) {
        if (url.starts_with(prefix)) {
            return std::string(url.substr(prefix.size()));
        }
    }
    if (url.starts_with("file://")) {
        return std::string(url.substr(7));
    }
    return std::string(url);
}

bool is_gcs_url(std::string_view url) noexcept {
    return starts_with_any(url, {"gs://", "gcs://", "gcp://"});
}

bool is_local_path(std::string_view url) noexcept {
    return url.starts_with("file://") || url.find("://") == std::string_view::npos;
}

std::string http_origin(std::string_view url) {
    if (url.size() > 8) {
        const auto slash = url.find('/', 8);
        if (slash != std::string_view::npos) {
            return std::string(url.substr(0, slash));
        }
    }
    return std::string(url);
}

std::string make_range_header(std::int64_t begin, std::int64_t end) {
    if (end != 0) {
        return fmt::format("bytes={}-{}", begin, end - 1);
    }
    return fmt::format("bytes={}-", begin);
}

std::pair<std::string, std::string> split_bucket_path(std::string_view root) {
    std::string collapsed = collapse_slashes(root);
    const auto slash = collapsed.find('/');
    if (slash == std::string::npos) {
        return {std::move(collapsed), {}};
    }
    return {collapsed.substr(0, slash), collapsed.substr(slash + 1)};
}

std::string_view s3_bucket_name(std::string_view location) noexcept {
    std::size_t start = 0;
    if (const auto colon = location.find(':'); colon != std::string_view::npos &&
                                               location.substr(colon + 1).starts_with("//")) {
        start = colon + 3;
    }
    const auto rest = location.substr(std::min(start, location.size()));
    if (rest.empty() || rest.front() == '/') {
        return {};
    }
    return rest.substr(0, rest.find('/'));
}

std::string_view s3_key_prefix(std::string_view location) noexcept {
    const auto bucket = s3_bucket_name(location);
    if (bucket.empty()) {
        return {};
    }
    const std::size_t after = static_cast<std::size_t>(bucket.data() - location.data()) + bucket.size();
    if (after >= location.size() || location[after] != '/') {
        return {};
    }
    return location.substr(after + 1);
}

dataset_url::dataset_url(std::string_view text) {
    const auto at = text.find('@');
    std::string_view location = text.substr(0, at);
    if (at != std::string_view::npos) {
        reference_ = std::string(text.substr(at + 1));
    }
    url_ = std::string(location);
    if (starts_with_any(location, {"gs://", "gcs://", "gcp://", "http://", "https://"})) {
        if (!url_.empty() && url_.back() == '/') {
            url_.pop_back();
        }
    } else if (url_.empty() || url_.back() != '/') {
        url_.push_back('/');
    }
}

std::string url_with_branch(const dataset_url& url) {
    return url.reference().empty() ? url.url() : url.url() + "@" + url.reference();
}

}  // namespace storage
