#include "storage/gcs/provider_state.hpp"

#include "runtime/base/log.hpp"

namespace storage::gcs {

void rebuild_after_fork(provider_state& state) noexcept {
    try {
        state.client = rebuild_gcs_client(state.credentials).first;
    } catch (const std::exception& e) {
        base::log_message(base::log_level::error, base::loggers::storage_google,
                          "Cannot rebuild the GCS client after a fork: {}", e.what());
    }
}

}  // namespace storage::gcs
