#include "storage/azure/identity.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "storage/cloud/retry.hpp"
#include "storage/cloud/text.hpp"
#include "storage/cloud/token.hpp"
#include "storage/errors.hpp"

namespace storage::azure {

namespace {

constexpr const char* storage_resource = "https://storage.azure.com";
constexpr const char* default_authority = "https://login.microsoftonline.com";
constexpr const char* metadata_token_url = "http://169.254.169.254/metadata/identity/oauth2/token";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool env_set(const char* name) {
    return std::getenv(name) != nullptr;
}

// Cache a token until five minutes before it expires.
class cached_credential : public token_credential {
public:
    std::string token() override {
        const std::lock_guard lock(lock_);
        if (!token_.usable(std::chrono::system_clock::now())) {
            token_ = fetch();
        }
        return token_.value;
    }

protected:
    virtual cloud::access_token fetch() = 0;

    static cloud::access_token read_reply(const http::reply& reply, std::string_view source, const std::string& url) {
        if (!reply.completed()) {
            throw authentication_error("{} could not reach {}: {}", source, storage::redact_url(url), reply.error);
        }
        auto read = cloud::read_token_reply(reply.status, reply.body);
        if (!read.token) {
            throw authentication_error("{} got no token (status {}){}{}", source, reply.status,
                                       read.description.empty() ? "" : ": ", read.description);
        }
        return std::move(*read.token);
    }

private:
    std::mutex lock_;
    cloud::access_token token_;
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
    cloud::access_token fetch() override {
        const auto body = "grant_type=client_credentials&client_id=" + cloud::percent_encode(client_id_) +
                          "&client_secret=" + cloud::percent_encode(secret_) +
                          "&scope=" + cloud::percent_encode(std::string(storage_resource) + "/.default");
        return read_reply(cloud::post_token_form(url_, body, ca_file_), "The client-secret credential", url_);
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
    cloud::access_token fetch() override {
        // An App Service identity endpoint takes its secret in a header; the instance metadata
        // service asks for "Metadata: true".
        const bool app_service = !secret_.empty();
        const auto url = endpoint_ + (endpoint_.find('?') == std::string::npos ? "?" : "&") +
                         "resource=" + cloud::percent_encode(storage_resource) +
                         (app_service ? "&api-version=2017-09-01" : "&api-version=2018-02-01");
        return read_reply(
            cloud::get_token(url, app_service ? "secret" : "Metadata", app_service ? secret_ : "true", ca_file_),
            "The managed-identity credential", url);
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
    links.push_back(make_managed_identity_credential(env_set("MSI_ENDPOINT") ? env("MSI_ENDPOINT") : metadata_token_url,
                                                     env_set("MSI_ENDPOINT") ? env("MSI_SECRET") : std::string(),
                                                     ca_file));
    return std::make_shared<chained_credential>(std::move(links));
}

}  // namespace storage::azure
