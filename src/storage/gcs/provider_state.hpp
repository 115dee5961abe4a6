// What the GCS reader and writer share: the state their operations hold, how a client is built
// for a credentials map, and the one rule that names the bucket and object of a key.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "storage/cloud/refresh.hpp"
#include "storage/gcs/client.hpp"
#include "storage/gcs/options.hpp"
#include "storage/paths.hpp"

namespace storage::gcs {

struct settings {
    std::optional<cloud::expiry_time> expiration;
};

using provider_state = cloud::client_state<client, settings>;

inline std::pair<std::shared_ptr<const client>, settings> rebuild_gcs_client(const options_map& credentials) {
    auto result = make_gcs_client(credentials);
    return {std::move(result.client), settings{result.expiration}};
}

// A new shared state holding the client built for `credentials`; throws what building throws.
inline std::shared_ptr<provider_state> make_provider_state(options_map credentials) {
    auto state = std::make_shared<provider_state>();
    auto [built, built_settings] = rebuild_gcs_client(credentials);
    state->client = std::move(built);
    state->settings = built_settings;
    state->credentials = std::move(credentials);
    return state;
}

// Rebuild the primary client after a fork from the current credentials; a failure is logged and
// leaves no primary client, so that operations fail with a clear error. Never throws.
void rebuild_after_fork(provider_state& state) noexcept;

// The bucket and object name of `key` under the normalised `root`: root + "/" + key with
// repeated slashes collapsed, split at the first "/". Reader and writer use this rule alone.
inline std::pair<std::string, std::string> object_of(const std::string& root, const std::string& key) {
    return split_bucket_path(root + "/" + key);
}

}  // namespace storage::gcs
