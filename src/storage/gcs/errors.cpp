#include "storage/gcs/errors.hpp"

#include <fmt/format.h>

#include "storage/errors.hpp"

namespace storage {

void map_gcs_error(const gcs::status& status, const std::string& key) {
    // Three parts, each followed by one blank.
    switch (status.code) {
        case gcs::code::not_found:
            throw storage_key_not_found("[GCS] Key not found: {} {} ", key, status.message);
        case gcs::code::already_exists:
            throw storage_key_already_exists("[GCS] Key already exists: {} {} ", key, status.message);
        case gcs::code::permission_denied:
            throw storage_access_denied("[GCS] Access denied: {} {} ", key, status.message);
        case gcs::code::resource_exhausted:
            throw storage_exeeded_block_limit("[GCS] Exceeded per user quota: {} {} ", key, status.message);
        default:
            // storage_other_error adds the last blank itself.
            throw storage_other_error(fmt::format("[GCS] Error with code {} {} {}", status.code, key, status.message));
    }
}

}  // namespace storage
