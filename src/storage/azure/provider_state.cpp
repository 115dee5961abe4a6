#include "storage/azure/provider_state.hpp"

#include "runtime/base/log.hpp"

namespace storage::azure {

void rebuild_after_fork(provider_state& state, const std::string& path) noexcept {
    try {
        state.client = rebuild_azure_client(path, state.credentials).first;
    } catch (const std::exception& e) {
        base::log_message(base::log_level::error, base::loggers::storage_azure,
                          "Cannot rebuild the Azure client after a fork: {}", e.what());
    }
}

}  // namespace storage::azure
