#include "storage/gcs/credentials.hpp"

#include <fmt/format.h>
#include <boost/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "storage/cloud/text.hpp"
#include "storage/cloud/token.hpp"
#include "storage/errors.hpp"

namespace storage::gcs {

namespace {

// Read the token of a token endpoint's reply, or the status of its refusal.
status_or<cloud::access_token> token_of(const http::reply& reply, std::string_view source) {
    if (!reply.completed()) {
        return status{code::unavailable, fmt::format("{} could not be reached: {}", source, reply.error)};
    }
    auto read = cloud::read_token_reply(reply.status, reply.body);
    if (!read.token) {
        return status{code::unauthenticated,
                      fmt::format("{} refused to issue a token (HTTP status {}){}{}", source, reply.status,
                                  read.description.empty() ? "" : ": ", read.description)};
    }
    return std::move(*read.token);
}

// Cache the token of a token endpoint until five minutes before it expires.
class token_endpoint_credentials : public credentials {
public:
    status_or<std::string> authorization() override {
        const std::lock_guard lock(lock_);
        if (!token_.usable(std::chrono::system_clock::now())) {
            auto fetched = fetch();
            if (!fetched.ok()) {
                return fetched.get_status();
            }
            token_ = std::move(fetched.value());
        }
        return "Bearer " + token_.value;
    }

protected:
    virtual status_or<cloud::access_token> fetch() = 0;

private:
    std::mutex lock_;
    cloud::access_token token_;
};

class access_token_credentials final : public credentials {
public:
    explicit access_token_credentials(std::string token) : header_("Bearer " + std::move(token)) {}
    status_or<std::string> authorization() override { return header_; }

private:
    std::string header_;
};

class service_account_credentials final : public token_endpoint_credentials {
public:
    service_account_credentials(service_account_key key, std::string ca_file)
        : key_(std::move(key)), ca_file_(std::move(ca_file)) {}

private:
    status_or<cloud::access_token> fetch() override {
        std::string assertion;
        try {
            assertion = make_jwt_assertion(key_, storage_scope, std::chrono::system_clock::now());
        } catch (const std::exception& e) {
            return status{code::unauthenticated,
                          fmt::format("Cannot sign the service-account token request: {}", e.what())};
        }
        return token_of(cloud::post_token_form(key_.token_uri, jwt_grant_body(assertion), ca_file_),
                        fmt::format("The token endpoint {}", storage::redact_url(key_.token_uri)));
    }

    service_account_key key_;
    std::string ca_file_;
};

class authorized_user_credentials final : public token_endpoint_credentials {
public:
    authorized_user_credentials(std::string client_id, std::string secret, std::string refresh, std::string token_uri,
                                std::string ca_file)
        : client_id_(std::move(client_id)),
          secret_(std::move(secret)),
          refresh_(std::move(refresh)),
          token_uri_(std::move(token_uri)),
          ca_file_(std::move(ca_file)) {}

private:
    status_or<cloud::access_token> fetch() override {
        const auto body = "grant_type=refresh_token&client_id=" + cloud::percent_encode(client_id_) +
                          "&client_secret=" + cloud::percent_encode(secret_) +
                          "&refresh_token=" + cloud::percent_encode(refresh_);
        return token_of(cloud::post_token_form(token_uri_, body, ca_file_),
                        fmt::format("The token endpoint {}", storage::redact_url(token_uri_)));
    }

    std::string client_id_, secret_, refresh_, token_uri_, ca_file_;
};

class metadata_server_credentials final : public token_endpoint_credentials {
public:
    explicit metadata_server_credentials(std::string host) : host_(std::move(host)) {}

private:
    status_or<cloud::access_token> fetch() override {
        return token_of(
            cloud::get_token("http://" + host_ + "/computeMetadata/v1/instance/service-accounts/default/token",
                             "Metadata-Flavor", "Google", ""),
            fmt::format("The metadata server at {}", host_));
    }

    std::string host_;
};

class failed_credentials final : public credentials {
public:
    explicit failed_credentials(status failure) : failure_(std::move(failure)) {}
    status_or<std::string> authorization() override { return failure_; }

private:
    status failure_;
};

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// "127.0.0.1", "127.x.y.z", "localhost" or "[::1]", each with an optional ":port".
bool loopback_host(std::string_view host) {
    std::string name(host);
    if (!name.empty() && name.front() == '[') {
        const auto close = name.find(']');
        name = close == std::string::npos ? std::string() : name.substr(1, close - 1);
    } else if (const auto colon = name.find(':'); colon != std::string::npos) {
        name.resize(colon);
    }
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    if (::inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    return name == "localhost";
}

// Read a credentials file named by the environment or the gcloud configuration.
status_or<std::shared_ptr<credentials>> from_file(const std::string& path, const std::string& ca_file) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return status{code::unauthenticated, fmt::format("Cannot read the credentials file {}", path)};
    }
    std::stringstream text;
    text << file.rdbuf();
    try {
        const auto document = boost::json::parse(text.str());
        const auto* type = document.is_object() ? document.get_object().if_contains("type") : nullptr;
        if (type && type->is_string() && type->get_string() == "authorized_user") {
            return make_authorized_user_credentials(text.str(), ca_file);
        }
        return make_service_account_credentials(parse_service_account(text.str()), ca_file);
    } catch (const std::exception& e) {
        return status{code::unauthenticated, fmt::format("Cannot use the credentials file {}: {}", path, e.what())};
    }
}

}  // namespace

std::shared_ptr<credentials> make_access_token_credentials(std::string token) {
    return std::make_shared<access_token_credentials>(std::move(token));
}

std::shared_ptr<credentials> make_service_account_credentials(service_account_key key, std::string ca_file) {
    return std::make_shared<service_account_credentials>(std::move(key), std::move(ca_file));
}

std::shared_ptr<credentials> make_authorized_user_credentials(std::string_view json, std::string ca_file) {
    const auto document = boost::json::parse(json);
    if (!document.is_object()) {
        throw invalid_credentials_document("The authorized-user credentials are not a JSON object");
    }
    const auto& object = document.get_object();
    auto member = [&](std::string_view name, bool required) {
        const auto* value = object.if_contains(name);
        if (value == nullptr || !value->is_string()) {
            if (required) {
                throw invalid_credentials_document("The authorized-user credentials have no text member \"{}\"", name);
            }
            return std::string();
        }
        return std::string(value->get_string());
    };
    auto token_uri = member("token_uri", false);
    return std::make_shared<authorized_user_credentials>(
        member("client_id", true), member("client_secret", true), member("refresh_token", true),
        token_uri.empty() ? default_token_uri : token_uri, std::move(ca_file));
}

std::shared_ptr<credentials> make_metadata_server_credentials(std::string host) {
    return std::make_shared<metadata_server_credentials>(std::move(host));
}

std::shared_ptr<credentials> make_failed_credentials(status failure) {
    return std::make_shared<failed_credentials>(std::move(failure));
}

status_or<std::shared_ptr<credentials>> find_application_default_credentials(const std::string& ca_file) {
    if (const auto path = env("GOOGLE_APPLICATION_CREDENTIALS"); !path.empty()) {
        return from_file(path, ca_file);
    }
    if (const auto home = env("HOME"); !home.empty()) {
        const auto path = home + "/.config/gcloud/application_default_credentials.json";
        if (std::ifstream(path).good()) {
            return from_file(path, ca_file);
        }
    }
    // Only a metadata server the user pointed at on this machine: a guessed one would send
    // requests to whatever answers on the network.
    if (const auto host = env("GCE_METADATA_HOST"); !host.empty() && loopback_host(host)) {
        return make_metadata_server_credentials(host);
    }
    return status{code::unauthenticated,
                  "Could not find application-default credentials: GOOGLE_APPLICATION_CREDENTIALS is not set, "
                  "there is no gcloud credentials file, and GCE_METADATA_HOST names no loopback metadata server"};
}

}  // namespace storage::gcs
