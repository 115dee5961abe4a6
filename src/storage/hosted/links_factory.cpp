#include "storage/hosted/links_factory.hpp"

#include "runtime/async/chain.hpp"
#include "runtime/async/detached.hpp"
#include "storage/errors.hpp"
#include "storage/factory.hpp"
#include "storage/hosted/exchange.hpp"
#include "storage/hosted/link_provider.hpp"
#include "storage/hosted/service.hpp"

#include <mutex>

namespace client {

namespace {

struct factory_slot {
    std::mutex mutex;
    links_factory factory;
};

factory_slot& slot() {
    static factory_slot instance;
    return instance;
}

std::shared_ptr<storage::reader> default_provider() {
    return std::make_shared<link_storage_provider>();
}

// The provider the hosted service's answer asks for.
std::shared_ptr<storage::reader> provider_from_answer(const qen::json& answer, const std::string& org_id,
                                                      const std::string& creds_key, const std::string& token) {
    const auto repo_type = answer.get("repo_type");
    if (repo_type.is_null() || (repo_type.is_object() && repo_type.size() == 0)) {
        return default_provider();
    }
    const storage::reader_type type = storage::reader_type_from_json(repo_type);
    if (type != storage::reader_type::s3 && type != storage::reader_type::gcs && type != storage::reader_type::azure) {
        return default_provider();
    }
    const auto creds = answer.get("creds");
    storage::options_map options;
    if (type == storage::reader_type::gcs) {
        options.emplace("json_credentials", creds.to_string());
    } else {
        options = creds_to_map(creds);
    }
    options.try_emplace("org_id", org_id);
    options.try_emplace("creds_key", creds_key);
    options.try_emplace("token", token);
    const auto kind = type == storage::reader_type::s3    ? storage::cloud_kind::s3
                      : type == storage::reader_type::gcs ? storage::cloud_kind::gcs
                                                          : storage::cloud_kind::azure;
    auto reader = storage::find_provider_factory(kind)->make_reader(
        "", options,
        [](const storage::options_map& current, const std::string& mode) {
            return storage::exchange_link_credentials(current, mode);
        });
    switch (type) {
    case storage::reader_type::s3:
        return std::make_shared<link_storage_provider>(std::move(reader));
    case storage::reader_type::gcs:
        return std::make_shared<link_storage_provider>(nullptr, std::move(reader));
    default:
        return std::make_shared<link_storage_provider>(nullptr, nullptr, std::move(reader));
    }
}

}  // namespace

links_factory generate_links_factory(std::string token) {
    return [token = std::move(token)](const std::string& org_id, const std::string& creds_key,
                                      links_ready_callback on_ready) {
        if (org_id.empty()) {
            on_ready(default_provider(), nullptr);
            return;
        }
        async::promise<qen::json> request;
        try {
            request = storage::current_hosted_service()->storage_creds(org_id, creds_key, token, 1);
        } catch (...) {
            on_ready(default_provider(), std::current_exception());
            return;
        }
        // The request runs on without the caller; the continuation keeps what it needs.
        async::detach(std::move(request).then_outcome([org_id, creds_key, token, on_ready](async::outcome<qen::json> answer) {
                if (!answer.has_value()) {
                    on_ready(default_provider(), answer.exception());
                    return;
                }
                std::shared_ptr<storage::reader> provider;
                std::exception_ptr error;
                try {
                    provider = provider_from_answer(std::move(answer).value(), org_id, creds_key, token);
                } catch (...) {
                    // A malformed answer is reported like a failed request: links that need no
                    // credentials still resolve.
                    provider = default_provider();
                    error = std::current_exception();
                }
                on_ready(std::move(provider), error);
            }));
    };
}

void install_links_factory(links_factory factory) {
    auto& s = slot();
    const std::lock_guard lock(s.mutex);
    s.factory = std::move(factory);
}

links_factory current_links_factory() {
    auto& s = slot();
    const std::lock_guard lock(s.mutex);
    return s.factory;
}

}  // namespace client
