// Settings of one Azure Blob client: which account, container and key prefix a URL path and a
// credentials map name, how requests authenticate, and when the credentials expire.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace storage {

namespace azure {
class blob_service_client;
}

using azure_time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// Settings of the blob requests: the retry policy applied inside every request, TLS trust and
// the staged-upload shape.
struct azure_blob_options {
    int max_retries = 3;
    std::chrono::milliseconds retry_delay{800};
    std::chrono::milliseconds max_retry_delay{60000};
    std::string ca_file;                               // empty: the platform's trust store
    int64_t single_upload_limit = int64_t(256) << 20;  // larger uploads go in staged blocks
    int64_t block_size = int64_t(8) << 20;             // size of one staged block
    int upload_concurrency = 5;                        // staged blocks in flight at once
    std::chrono::milliseconds connect_timeout{300000};
};

// Settings of the token requests of the identity chain.
struct azure_token_options {
    std::string ca_file;
};

struct azure_client_config {
    std::string account;
    std::string container;  // as given: may end in "/"
    std::string account_key;
    std::string sas_token;
    std::string endpoint;  // the blob service URL followed by "?" and the SAS token
    std::string root;      // empty, or ending in "/"
    std::optional<azure_time_point> expiration;
    azure_blob_options blob_options;
    azure_token_options token_options;
};

// The domain suffix of the public Azure Blob service, appended to an account name to form its
// standard endpoint.
inline constexpr const char* azure_blob_endpoint_suffix = ".blob.core.windows.net";

// Return "https://<account>" followed by the public blob service's domain suffix.
std::string azure_standard_endpoint(const std::string& account);

// Build the settings of a client from a credentials map and a URL path
// (`<account>/<container>/<root...>`). Throws std::out_of_range for an "expiration" beyond 64 bits.
azure_client_config make_azure_client_config(const std::map<std::string, std::string>& credentials,
                                             const std::string& path);

// Build the client that `config` describes; may write `config.endpoint` (identity chain).
// Throws `storage::invalid_azure_credentials_chain` when no way to authenticate is configured.
std::shared_ptr<azure::blob_service_client> make_azure_service_client(azure_client_config& config);

// True when the credentials expire within 301 seconds (or have expired).
bool azure_config_due(const azure_client_config& config);

}  // namespace storage
