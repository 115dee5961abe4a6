// Service-account keys of Cloud Storage: reading the key file's JSON and signing the RS256 JSON
// web token that the key's token endpoint exchanges for an access token.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "storage/cloud/errors.hpp"

namespace storage::gcs {

// A credentials document that is not what its "type" says (a member missing or of the wrong kind).
struct invalid_credentials_document : cloud::exception {
    using cloud::exception::exception;
};

inline constexpr const char* default_token_uri = "https://oauth2.googleapis.com/token";
inline constexpr const char* storage_scope = "https://www.googleapis.com/auth/devstorage.full_control";

struct service_account_key {
    std::string client_email;
    std::string private_key;  // PEM
    std::string private_key_id;
    std::string token_uri;
};

// Read a service-account key document. Throws the JSON library's parse error on invalid JSON and
// `invalid_credentials_document` when it is not a service-account key.
service_account_key parse_service_account(std::string_view json);

// Return the signed assertion "<header>.<claims>.<signature>" (base64url, RS256) for `key`,
// valid one hour from `now`, its audience the key's token endpoint.
std::string make_jwt_assertion(const service_account_key& key, std::string_view scope,
                               std::chrono::system_clock::time_point now);

// Return the form body that exchanges a signed assertion for an access token.
std::string jwt_grant_body(std::string_view assertion);

}  // namespace storage::gcs
