// Text helpers of the cloud backends' REST requests: percent-encoding, HTTP dates, query strings.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace storage::cloud {

// Percent-encode every byte except the RFC 3986 unreserved characters; with `keep_slash`, "/"
// is kept too (object names in URL paths).
std::string percent_encode(std::string_view text, bool keep_slash = false);

// Decode %XX escapes (and "+" as a blank when `plus_is_space`); throw `invalid_encoding` on a
// malformed escape.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Format a time as an RFC 1123 HTTP date in GMT ("Thu, 17 Dec 2026 19:36:13 GMT").
std::string http_date(std::chrono::system_clock::time_point time);

// Parse an RFC 1123 HTTP date; return the epoch on a text that is not one.
std::chrono::system_clock::time_point parse_http_date(std::string_view text);

// Parse an RFC 3339 time ("2026-12-17T19:36:13.123Z"); return the epoch on a text that is not one.
std::chrono::system_clock::time_point parse_rfc3339(std::string_view text);

// Split a query string ("a=1&b=%2F") into decoded name/value pairs; names may repeat.
std::multimap<std::string, std::string> parse_query(std::string_view query);

// Join name/value pairs into an encoded query string, in the map's order.
std::string join_query(const std::map<std::string, std::string>& parameters);

// Compare two texts without regard to ASCII case.
bool iequals(std::string_view a, std::string_view b);

// Return `text` with ASCII letters in lower case.
std::string to_lower(std::string_view text);

}  // namespace storage::cloud
