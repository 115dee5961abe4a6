// Shared-key signing of Blob service requests: the canonical text of a request and its
// HMAC-SHA256 signature under the account key.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage::azure {

using header_list = std::vector<std::pair<std::string, std::string>>;

// Return the text that shared-key authorization signs for one request. `encoded_path` is the
// URL path as sent (percent-encoded, beginning with "/"); `query` the raw query string as sent
// (without "?"); header names may have any case.
std::string shared_key_string_to_sign(std::string_view account, std::string_view method, std::string_view encoded_path,
                                      std::string_view query, const header_list& headers);

// Return the value of the Authorization header: "SharedKey <account>:<signature>", the signature
// being the base64 HMAC-SHA256 of `string_to_sign` under the base64-decoded account key.
// Throws `storage::cloud::invalid_encoding` when the key is not base64.
std::string shared_key_authorization(std::string_view account, std::string_view account_key,
                                     std::string_view string_to_sign);

}  // namespace storage::azure
