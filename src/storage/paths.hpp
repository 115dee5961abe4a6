// Path and URL rules shared by every storage provider: root and key normalisation, whole-segment
// prefixes, the confinement of keys to a root, URL schemes, HTTP origins and ranges, bucket paths,
// and the dataset URL value the factories take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace storage {

// Collapse every run of "/" to one and append "/" unless the result is empty or ends in "/":
// "/data//ds" gives "/data/ds/", "" stays "".
std::string normalize_root(std::string_view path);

// Collapse every run of "/" to one and drop one leading "/": "//a//b/" gives "a/b/", "/" gives "".
std::string collapse_slashes(std::string_view path);

// True when `key` starts with `prefix` at a segment boundary: the empty prefix and a prefix
// ending in "/" match as text; otherwise the key must equal the prefix or continue with "/"
// ("branch1" matches "branch1/x", not "branch10/x").
bool has_path_prefix(std::string_view key, std::string_view prefix) noexcept;

// True when a segment of `key` is "..", so that it could address something outside a root.
bool has_parent_segment(std::string_view key) noexcept;

// The key rule of every provider, applied before any request: throw storage::invalid_key naming
// `key` and `root` when the key holds a NUL or another control byte, starts with "/", or has a
// "." or ".." segment, so that no key can address something outside the root (the operating
// system cuts a path at a NUL; URL handling folds "." and ".." segments). Empty segments ("a//b")
// and the empty key stay allowed.
void check_key_inside(std::string_view key, std::string_view root);

// The text before the first "://"; empty when there is none or the URL starts with it.
std::string_view url_scheme(std::string_view url) noexcept;

// The location after a storage scheme: "gs://", "gcs://", "gcp://", "s3://", "azure://", "az://",
// "mem://" and "file://" are cut; every other text (http, https, ov, mirel) is kept whole.
std::string strip_url_scheme(std::string_view url);

// True for "gs://", "gcs://" and "gcp://" URLs.
bool is_gcs_url(std::string_view url) noexcept;

// True for "file://" URLs and texts without "://" anywhere.
bool is_local_path(std::string_view url) noexcept;

// The scheme and host of an HTTP(S) URL: the text before the first "/" at index 8 or later, or
// the whole URL ("https://host/a" gives "https://host").
std::string http_origin(std::string_view url);

// The Range header value of bytes [begin, end): "bytes=<begin>-<end-1>", or "bytes=<begin>-"
// when end is 0.
std::string make_range_header(std::int64_t begin, std::int64_t end);

// (bucket, path) of a root after collapsing slashes: the text before and after the first "/".
std::pair<std::string, std::string> split_bucket_path(std::string_view root);

// The bucket of a location, after an optional "<scheme>://"; empty when it starts with "/".
std::string_view s3_bucket_name(std::string_view location) noexcept;

// What follows the bucket and its "/"; empty when nothing does.
std::string_view s3_key_prefix(std::string_view location) noexcept;

// A dataset URL: the location, normalised, and the reference after the first "@" (a branch or a
// version; empty when there is none). GCS and HTTP(S) locations lose one trailing "/", every
// other location gets one.
class dataset_url {
public:
    dataset_url() : dataset_url(std::string_view{}) {}
    explicit dataset_url(std::string_view text);
    dataset_url(const char* text) : dataset_url(std::string_view(text)) {}  // NOLINT: URLs are texts
    dataset_url(const std::string& text) : dataset_url(std::string_view(text)) {}  // NOLINT

    const std::string& url() const noexcept { return url_; }
    const std::string& reference() const noexcept { return reference_; }

private:
    std::string url_;
    std::string reference_;
};

// The URL followed by "@" and the reference when there is one.
std::string url_with_branch(const dataset_url& url);

}  // namespace storage
