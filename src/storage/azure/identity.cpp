#include "storage/azure/identity.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "storage/cloud/retry.hpp"
#include "storage/cloud/text.hpp"

namespace storage::azure {

namespace {

constexpr const char* storage_resource = "https://storage.azure.com";
constexpr const char* default_authority = "https://login.microsoftonline.com";
constexpr const char* metadata_token_url = "http://169.254.169.254/metadata/identity/oauth2/token";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

struct fetched_token {
    std::string token;
    std::chrono::system_clock::time_point expires;
};

// Cache a token until five minutes before it expires.
class cached_credential : public token_credential {
public:
    std::string token() override {
        const std::lock_guard lock(lock_);
        if (token_.token.empty() || std::chrono::system_clock::now() + std::chrono::minutes(5) >= token_.expires) {
            token_ = fetch();
        }
        return token_.token;
    }

protected:
    virtual fetched_token fetch() = 0;

    // Read the token of a reply: {"access_token", "expires_in" or "expires_on"}.
    static fetched_token read_reply(const http::reply& reply, std::string_view source, const std::string& url) {
        if (!reply.completed()) {
            throw authentication_error("{} could not reach {}: {}", source, cloud::redact_url(url), reply.error);
        }
        boost::system::error_code error;
        const auto value = boost::json::parse(reply.body, error);
        const auto* object = error ? nullptr : value.if_object();
        if (reply.status != 200 || object == nullptr || !object->contains("access_token") ||
            !object->at("access_token").is_string()) {
            std::string description;
            if (object != nullptr && object->contains("error_description") &&
                object->at("error_description").is_string()) {
                description = std::string(object->at("error_description").get_string());
            }
            throw authentication_error("{} got no token (status {}){}{}", source, reply.status,
                                       description.empty() ? "" : ": ", description);
        }
        fetched_token token{std::string(object->at("access_token").get_string()),
                            std::chrono::system_clock::now() + std::chrono::hours(1)};
        auto seconds_of = [](const boost::json::value& v) -> std::optional<int64_t> {
            if (v.is_int64()) return v.get_int64();
            if (v.is_uint64()) return static_cast<int64_t>(v.get_uint64());
            if (v.is_string()) {
                try {
                    return std::stoll(std::string(v.get_string()));
                } catch (const std::exception&) {
                }
            }
            return std::nullopt;
        };
        if (const auto* in = object->if_contains("expires_in"); in && seconds_of(*in)) {
            token.expires = std::chrono::system_clock::now() + std::chrono::seconds(*seconds_of(*in));
        } else if (const auto* on = object->if_contains("expires_on"); on && seconds_of(*on)) {
            token.expires = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds_of(*on)));
        }
        return token;
    }

    static http::reply perform(http::transfer& request, const std::string& ca_file) {
        request.tls.ca_file = ca_file;
        return cloud::perform_with_retries(request, {3, std::chrono::milliseconds(200), std::chrono::seconds(2), {}});
    }

private:
    std::mutex lock_;
    fetched_token token_;
};

class client_secret_credential final : public cached_credential {
public:
    client_secret_credential(std::string authority, std::string tenant, std::string client_id, std::string secret,
                             std::string ca_file)
        : url_(fmt::format("{}/{}/oauth2/v2.0/token", authority.empty() ? default_authority : authority, tenant)),
          client_id_(std::move(client_id)),
          secret_(std::move(secret)),
          ca_file_(std::move(ca_file)) {
        while (url_.find("//", url_.find("://") + 3) != std::string::npos) {
            url_.erase(url_.find("//", url_.find("://") + 3), 1);
        }
    }

private:
    fetched_token fetch() override {
        const auto body = "grant_type=client_credentials&client_id=" + cloud::percent_encode(client_id_) +
                          "&client_secret=" + cloud::percent_encode(secret_) + "&scope=" +
                          cloud::percent_encode(std::string(storage_resource) + "/.default");
        http::transfer request;
        request.verb = http::method::post;
        request.url = url_;
        request.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
        request.body = body;
        return read_reply(perform(request, ca_file_), "The client-secret credential", url_);
    }

    std::string url_;
    std::string client_id_;
    std::string secret_;
    std::string ca_file_;
};

class managed_identity_credential final : public cached_credential {
public:
    managed_identity_credential(std::string endpoint, std::string secret, std::string ca_file)
        : endpoint_(std::move(endpoint)), secret_(std::move(secret)), ca_file_(std::move(ca_file)) {}

private:
    fetched_token fetch() override {
        http::transfer request;
        request.verb = http::method::get;
        const bool app_service = !secret_.empty();
        request.url = endpoint_ + (endpoint_.find('?') == std::string::npos ? "?" : "&") + "resource=" +
                      cloud::percent_encode(storage_resource) +
                      (app_service ? "&api-version=2017-09-01" : "&api-version=2018-02-01");
        if (app_service) {
            request.headers.emplace("secret", secret_);
        } else {
            request.headers.emplace("Metadata", "true");
        }
        request.connect_timeout = std::chrono::seconds(2);
        return read_reply(perform(request, ca_file_), "The managed-identity credential", request.url);
    }

    std::string endpoint_;
    std::string secret_;
    std::string ca_file_;
};

class chained_credential final : public token_credential {
public:
    explicit chained_credential(std::vector<std::shared_ptr<token_credential>> links) : links_(std::move(links)) {}

    std::string token() override {
        std::string reasons;
        for (const auto& link : links_) {
            try {
                return link->token();
            } catch (const authentication_error& e) {
                reasons += reasons.empty() ? "" : "; ";
                reasons += e.what();
            }
        }
        throw authentication_error("No Azure credential of the chain gave a token: {}", reasons);
    }

private:
    std::vector<std::shared_ptr<token_credential>> links_;
};

}  // namespace

bool identity_chain_allowed() {
    return env_set("MSI_ENDPOINT") || env_set("MSI_SECRET") ||
           (env_set("AZURE_CLIENT_ID") && env_set("AZURE_TENANT_ID") && env_set("AZURE_CLIENT_SECRET"));
}

std::shared_ptr<token_credential> make_client_secret_credential(std::string authority_host, std::string tenant,
                                                                std::string client_id, std::string client_secret,
                                                                std::string ca_file) {
    return std::make_shared<client_secret_credential>(std::move(authority_host), std::move(tenant),
                                                      std::move(client_id), std::move(client_secret),
                                                      std::move(ca_file));
}

std::shared_ptr<token_credential> make_managed_identity_credential(std::string endpoint, std::string secret,
                                                                   std::string ca_file) {
    return std::make_shared<managed_identity_credential>(std::move(endpoint), std::move(secret), std::move(ca_file));
}

std::shared_ptr<token_credential> make_environment_chain(const std::string& ca_file) {
    std::vector<std::shared_ptr<token_credential>> links;
    if (env_set("AZURE_CLIENT_ID") && env_set("AZURE_TENANT_ID") && env_set("AZURE_CLIENT_SECRET")) {
        links.push_back(make_client_secret_credential(env("AZURE_AUTHORITY_HOST"), env("AZURE_TENANT_ID"),
                                                      env("AZURE_CLIENT_ID"), env("AZURE_CLIENT_SECRET"), ca_file));
    }
    links.push_back(make_managed_identity_credential(
        env_set("MSI_ENDPOINT") ? env("MSI_ENDPOINT") : metadata_token_url,
        env_set("MSI_ENDPOINT") ? env("MSI_SECRET") : std::string(), ca_file));
    return std::make_shared<chained_credential>(std::move(links));
}

}  // namespace storage::azure
