#include "service/backend/install.hpp"

#include "service/backend/client.hpp"
#include "storage/hosted/service.hpp"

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

}  // namespace

void install_hosted_service(std::string api_url) {
    backend::instance().reset_client(api_url.empty() ? configured_api_url() : std::move(api_url));
    storage::install_hosted_service(std::make_shared<hosted_service_adapter>());
}

}  // namespace backend
