#include "service/backend/install.hpp"

#include "service/backend/client.hpp"
#include "storage/hosted/service.hpp"

#include <atomic>

namespace backend {

namespace {

// Each call asks the holder for its current client, so a client rebuilt after a fork is used.
class hosted_service_adapter final : public storage::hosted_service {
public:
    async::promise<qen::json> storage_creds(const std::string& org_id, const std::string& creds_key,
                                            const std::string& token, int attempts) override {
        return backend::instance().current()->storage_creds(org_id, creds_key, token, attempts);
    }

    async::promise<qen::json> dataset_creds(const std::string& org_id, const std::string& ds_name,
                                            const std::string& token, const std::string& mode) override {
        return backend::instance().current()->dataset_creds(org_id, ds_name, token, mode);
    }

    std::string environment_token() override { return ::backend::environment_token(); }

    [[noreturn]] void reject_dataset_path(const std::string& url) override {
        throw incorrect_mirel_path_error(
            "Invalid hosted dataset path '{}': expected ov://<organisation>/<dataset> or "
            "mirel://<organisation>/<dataset>.",
            url);
    }
};

// Set while the holder has a client built by start-up or by the fork hooks.
std::atomic<bool> client_created{false};

}  // namespace

void install_hosted_service(std::string api_url) {
    backend::instance().reset_client(api_url.empty() ? configured_api_url() : std::move(api_url));
    storage::install_hosted_service(std::make_shared<hosted_service_adapter>());
    client_created.store(true);
}

void prepare_fork() {
    if (client_created.exchange(false)) {
        backend::instance().drop_client();
    }
}

void after_fork() {
    auto& holder = backend::instance();
    if (!client_created.load() && !holder.api_url().empty()) {
        holder.reset_client(holder.api_url());
        client_created.store(true);
    }
}

}  // namespace backend
