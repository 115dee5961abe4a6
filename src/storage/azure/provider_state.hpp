// What the Azure reader and writer share: the state their operations hold (credentials, clients,
// settings), how a client is built for a credentials map, and the one rule that names the blob
// of a key.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "storage/azure/client.hpp"
#include "storage/azure/config.hpp"
#include "storage/cloud/refresh.hpp"
#include "storage/paths.hpp"

namespace storage::azure {

using provider_state = cloud::client_state<blob_service_client, azure_client_config>;

// Build the client and settings of `credentials` for the URL path `path`.
inline std::pair<std::shared_ptr<const blob_service_client>, azure_client_config> rebuild_azure_client(
    const std::string& path, const options_map& credentials) {
    auto config = make_azure_client_config(credentials, path);
    std::shared_ptr<const blob_service_client> client = make_azure_service_client(config);
    return {std::move(client), std::move(config)};
}

// A new shared state holding the client built for `credentials`; throws what building throws.
inline std::shared_ptr<provider_state> make_provider_state(const std::string& path, options_map credentials) {
    auto state = std::make_shared<provider_state>();
    auto [client, config] = rebuild_azure_client(path, credentials);
    state->client = std::move(client);
    state->settings = std::move(config);
    state->credentials = std::move(credentials);
    return state;
}

// Rebuild the primary client after a fork from the current credentials. Fork hooks must not
// throw: a failure is logged and leaves the provider without a primary client, so that its
// operations fail with a clear error.
void rebuild_after_fork(provider_state& state, const std::string& path) noexcept;

// The blob of a key: the root and the key joined by "/", repeated slashes collapsed. Reader
// and writer name blobs by this rule alone.
inline std::string blob_name(const std::string& root, const std::string& key) {
    return collapse_slashes(root + "/" + key);
}

}  // namespace storage::azure
