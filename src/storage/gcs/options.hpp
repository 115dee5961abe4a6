// How a credentials map becomes a Cloud Storage client: the token route ("gcs_oauth_token"), the
// application-default route (an empty map), the key-file route ("json_credentials") and the
// keys route ("anon", "access_token", "endpoint_override", "scheme", "retry_limit_seconds"),
// and when the credentials expire.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/base/exception.hpp"
#include "storage/cloud/refresh.hpp"
#include "storage/gcs/client.hpp"
#include "storage/provider.hpp"

namespace storage {

struct gcs_client_result {
    std::shared_ptr<const gcs::client> client;
    std::optional<cloud::expiry_time> expiration;  // absent: never refreshed
};

// Build the client a credentials map asks for. Throws storage::gcs_storage_provider_failed when
// the application-default credentials or a key file cannot be used, the JSON library's parse
// error for "json_credentials" that is not JSON, and std::invalid_argument or std::out_of_range
// for numbers that cannot be read.
gcs_client_result make_gcs_client(const options_map& credentials);

}  // namespace storage
