#include "storage/azure/config.hpp"

#include "storage/cloud/refresh.hpp"
#include "storage/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace storage {

namespace {

std::optional<std::string> find(const std::map<std::string, std::string>& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// Unsigned decimal conversion: leading blanks and a sign accepted, stopping at the first
// non-digit; no leading number gives now + 1 hour; a number beyond 64 bits throws.
azure_time_point parse_expiration(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long seconds = std::strtoull(begin, &end, 10);
    if (end == begin) {
        return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) +
               std::chrono::seconds(3600);
    }
    if (errno == ERANGE) {
        throw std::out_of_range("The credentials' \"expiration\" is beyond the range of 64 bits");
    }
    if (seconds > static_cast<unsigned long long>(LLONG_MAX)) {
        return azure_time_point::max();
    }
    return cloud::expiry_at_seconds(static_cast<int64_t>(seconds));
}

}  // namespace

std::string azure_standard_endpoint(const std::string& account) {
    return "https://" + account + azure_blob_endpoint_suffix;
}

azure_client_config make_azure_client_config(const std::map<std::string, std::string>& credentials,
                                             const std::string& path) {
    azure_client_config config;
    if (auto account = find(credentials, "account_name")) {
        config.account = *account;
    }
    if (auto container = find(credentials, "container_name")) {
        config.container = *container;
        if (config.container.empty() || config.container.back() != '/') {
            config.container += '/';
        }
    }
    if (auto key = find(credentials, "account_key")) {
        config.account_key = *key;
    }
    if (auto token = find(credentials, "sas_token")) {
        config.sas_token = *token;
    }
    if (auto endpoint = find(credentials, "blob_endpoint")) {
        config.endpoint = *endpoint;
    }
    if (config.endpoint.empty() && !config.account.empty()) {
        config.endpoint = azure_standard_endpoint(config.account);
    }
    if (!config.endpoint.empty()) {
        config.endpoint += '?';
        config.endpoint += config.sas_token;
    }
    if (auto expiration = find(credentials, "expiration")) {
        config.expiration = parse_expiration(*expiration);
    }
    config.blob_options.max_retries = 5;
    config.blob_options.retry_delay = std::chrono::milliseconds(1000);
    config.blob_options.max_retry_delay = std::chrono::milliseconds(1000);
    if (auto ca_file = find(credentials, "ca_file"); ca_file && !ca_file->empty()) {
        config.blob_options.ca_file = *ca_file;
    }
    config.token_options.ca_file = config.blob_options.ca_file;

    if (!path.empty()) {
        const auto g = path.find('/');
        if (config.account.empty()) {
            config.account = path.substr(0, g);
        }
        const auto c = path.find('/', g == std::string::npos ? 0 : g + 1);
        if (g == std::string::npos) {
            config.container.clear();
        } else if (c == std::string::npos) {
            config.container = path.substr(g + 1);
        } else {
            config.container = path.substr(g + 1, c - g);
        }
        config.root = normalize_root(c == std::string::npos ? path : path.substr(c + 1));
        // An account named only by the path still gets its standard endpoint when a SAS token or
        // an account key is given, so that neither is silently dropped.
        if (config.endpoint.empty() && !config.account.empty() &&
            (!config.sas_token.empty() || !config.account_key.empty())) {
            config.endpoint = azure_standard_endpoint(config.account) + "?" + config.sas_token;
        }
    }
    return config;
}

bool azure_config_due(const azure_client_config& config) {
    if (!config.expiration) {
        return false;
    }
    return cloud::due_for_refresh(config.expiration);
}

}  // namespace storage
