// The credential sources of the Cloud Storage client: a fixed access token, a service-account
// key (a signed JWT exchanged at the key's token endpoint), an authorized user's refresh token,
// the metadata server, and the application-default search that picks one of them.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "storage/gcs/client.hpp"
#include "storage/gcs/service_account.hpp"

namespace storage::gcs {

// Send "Bearer <token>" whatever the time; the owner replaces expired tokens.
std::shared_ptr<credentials> make_access_token_credentials(std::string token);

// Exchange a signed JWT of `key` at its token endpoint, caching each access token until five
// minutes before it expires.
std::shared_ptr<credentials> make_service_account_credentials(service_account_key key, std::string ca_file);

// Exchange a refresh token of an authorized user (an "authorized_user" document) for access tokens.
std::shared_ptr<credentials> make_authorized_user_credentials(std::string_view json, std::string ca_file);

// Ask the metadata server at `host` ("127.0.0.1:8080") for the default service account's tokens.
std::shared_ptr<credentials> make_metadata_server_credentials(std::string host);

// A source that fails every request with `failure` (credentials that could not be found).
std::shared_ptr<credentials> make_failed_credentials(status failure);

// The application-default credentials: the key file named by GOOGLE_APPLICATION_CREDENTIALS,
// else the user's gcloud file (~/.config/gcloud/application_default_credentials.json), else the
// metadata server, which is reached only when GCE_METADATA_HOST names a loopback host. Returns
// the status unauthenticated, naming what was tried, when none applies.
status_or<std::shared_ptr<credentials>> find_application_default_credentials(const std::string& ca_file);

}  // namespace storage::gcs
