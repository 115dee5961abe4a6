#include "runtime/base/system.hpp"
#include "storage/azure/config.hpp"
#include "storage/azure/identity.hpp"
#include "storage/errors.hpp"

namespace storage {

std::shared_ptr<azure::blob_service_client> make_azure_service_client(azure_client_config& config) {
    auto options = config.blob_options;
    if (options.ca_file.empty()) {
        options.ca_file = base::find_ca_bundle();
    }
    if (!config.account_key.empty()) {
        return std::make_shared<azure::blob_service_client>(config.endpoint, config.account, config.account_key,
                                                            nullptr, options);
    }
    if (!config.endpoint.empty()) {
        return std::make_shared<azure::blob_service_client>(config.endpoint, config.account, "", nullptr, options);
    }
    if (!azure::identity_chain_allowed()) {
        throw invalid_azure_credentials_chain();
    }
    config.endpoint = azure_standard_endpoint(config.account);
    return std::make_shared<azure::blob_service_client>(config.endpoint, config.account, "",
                                                        azure::make_environment_chain(options.ca_file), options);
}

}  // namespace storage
