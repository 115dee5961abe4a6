#include "storage/gcs/options.hpp"

#include <boost/json.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "runtime/base/system.hpp"
#include "storage/errors.hpp"
#include "storage/gcs/credentials.hpp"

namespace storage {

namespace {

using std::chrono::seconds;

cloud::expiry_time now_plus_hour() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) +
           std::chrono::hours(1);
}

const std::string* find(const options_map& map, const char* key) {
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Unsigned decimal seconds (leading blanks allowed); beyond 64 bits: one hour from now; not a
// number: nullopt.
std::optional<cloud::expiry_time> read_expiration(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin) {
        return std::nullopt;
    }
    if (errno == ERANGE || value > static_cast<unsigned long long>(LLONG_MAX)) {
        return now_plus_hour();
    }
    return cloud::expiry_at_seconds(static_cast<int64_t>(value));
}

gcs::client_options base_options(const options_map& map) {
    gcs::client_options options;
    options.ca_file = base::find_ca_bundle();
    // Every route honours an endpoint override, so that tests and private deployments can
    // point every kind of credentials at their own server.
    const auto* endpoint = find(map, "endpoint_override");
    if (endpoint && !endpoint->empty()) {
        const auto* scheme = find(map, "scheme");
        options.endpoint = (scheme && !scheme->empty() ? *scheme : std::string("https")) + "://" + *endpoint;
    }
    return options;
}

void limit_retries(gcs::client_options& options, std::chrono::milliseconds limit) {
    options.retry.max_total = limit;
    if (limit.count() == 0) {
        options.retry.max_retries = 0;
    }
}

// The token route over {"gcs_oauth_token", "expiration"?}.
gcs_client_result token_client(const boost::json::object& object, gcs::client_options options) {
    const auto* token = object.if_contains("gcs_oauth_token");
    if (token == nullptr || !token->is_string()) {
        throw std::invalid_argument("The credentials' \"gcs_oauth_token\" is not a text");
    }
    cloud::expiry_time expiration = now_plus_hour();
    const auto* value = object.if_contains("expiration");
    if (value == nullptr || value->is_null() || (value->is_object() && value->get_object().empty())) {
        expiration = now_plus_hour();
    } else if (value->is_int64()) {
        expiration = cloud::expiry_at_seconds(value->get_int64());
    } else if (value->is_uint64()) {
        expiration = cloud::expiry_at_seconds(static_cast<int64_t>(std::min<uint64_t>(value->get_uint64(), LLONG_MAX)));
    } else if (value->is_double()) {
        // Clamped before the cast: a double past 64 bits has no integer value.
        const double seconds = std::trunc(value->get_double());
        expiration = cloud::expiry_at_seconds(!(seconds > -9.2e18) ? LLONG_MIN
                                              : seconds >= 9.2e18  ? LLONG_MAX
                                                                   : static_cast<int64_t>(seconds));
    } else if (value->is_string()) {
        const auto read = read_expiration(std::string(value->get_string()));
        if (!read) {
            throw std::invalid_argument("The credentials' \"expiration\" is not a number");
        }
        expiration = *read;
    } else {
        throw std::invalid_argument("The credentials' \"expiration\" is neither a number nor a text");
    }
    options.auth = gcs::make_access_token_credentials(std::string(token->get_string()));
    return {std::make_shared<const gcs::client>(std::move(options)), expiration};
}

}  // namespace

gcs_client_result make_gcs_client(const options_map& map) {
    const auto* expiration_text = find(map, "expiration");
    const auto expiration = expiration_text ? read_expiration(*expiration_text) : std::nullopt;
    auto options = base_options(map);

    if (const auto* token = find(map, "gcs_oauth_token")) {
        boost::json::object object{{"gcs_oauth_token", *token}};
        if (expiration_text) {
            object["expiration"] = *expiration_text;
        }
        return token_client(object, std::move(options));
    }
    if (map.empty()) {
        auto found = gcs::find_application_default_credentials(options.ca_file);
        if (!found.ok()) {
            throw gcs_storage_provider_failed("{}", found.get_status().message);
        }
        options.auth = std::move(found.value());
        limit_retries(options, std::chrono::milliseconds(100));
        return {std::make_shared<const gcs::client>(std::move(options)), std::nullopt};
    }
    if (const auto* json = find(map, "json_credentials")) {
        const auto document = boost::json::parse(*json);
        if (document.is_object() && document.get_object().contains("gcs_oauth_token")) {
            return token_client(document.get_object(), std::move(options));
        }
        try {
            options.auth = gcs::make_service_account_credentials(gcs::parse_service_account(*json), options.ca_file);
        } catch (const gcs::invalid_credentials_document& e) {
            throw gcs_storage_provider_failed("{}", e.what());
        }
        limit_retries(options, std::chrono::milliseconds(100));
        return {std::make_shared<const gcs::client>(std::move(options)), expiration};
    }

    if (const auto* anon = find(map, "anon"); anon && !anon->empty()) {
        options.auth = nullptr;
    } else if (const auto* access = find(map, "access_token"); access && !access->empty()) {
        if (!expiration_text) {
            throw gcs_storage_provider_failed("The credentials give \"access_token\" without its \"expiration\"");
        }
        (void)std::stoll(*expiration_text);  // a signed number is required here
        options.auth = gcs::make_access_token_credentials(*access);
    } else {
        auto found = gcs::find_application_default_credentials(options.ca_file);
        // As a client library does, the failure surfaces at the first request.
        options.auth = found.ok() ? std::move(found.value()) : gcs::make_failed_credentials(found.get_status());
    }
    if (const auto* limit = find(map, "retry_limit_seconds"); limit && !limit->empty()) {
        const double milliseconds = std::stod(*limit) * 1000.0;
        limit_retries(options, std::chrono::milliseconds(
                                   static_cast<int64_t>(std::trunc(std::clamp(milliseconds, 0.0, double(INT32_MAX))))));
    }
    return {std::make_shared<const gcs::client>(std::move(options)), expiration};
}

}  // namespace storage
