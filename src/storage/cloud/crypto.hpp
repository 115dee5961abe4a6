// Hashes, MACs, signatures and text encodings that the cloud backends need to sign and
// authenticate their requests (Azure shared keys, GCS service-account tokens).
#pragma once

#include <string>
#include <string_view>

#include "storage/cloud/errors.hpp"

namespace storage::cloud {

// Return the raw 32-byte SHA-256 digest of `data`.
std::string sha256(std::string_view data);

// Return the raw 32-byte HMAC-SHA256 of `data` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view data);

// Return `data` encoded in standard base64 with padding.
std::string base64_encode(std::string_view data);

// Return `data` in base64url without padding (RFC 7515, used by JSON web tokens).
std::string base64url_encode(std::string_view data);

// Decode standard base64 (padding optional); throw `invalid_encoding` on any other character.
std::string base64_decode(std::string_view text);

// Return `data` as lower-case hexadecimal.
std::string hex_encode(std::string_view data);

// Sign `data` with RS256 (RSASSA-PKCS1-v1_5 over SHA-256) using a PEM private key; throw
// `invalid_private_key` when the key cannot be read and `signing_failed` when signing fails.
std::string rs256_sign(std::string_view pem_private_key, std::string_view data);

}  // namespace storage::cloud
