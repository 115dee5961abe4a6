// The storage errors of failed Cloud Storage requests.
#pragma once

#include <string>

#include "storage/gcs/client.hpp"

namespace storage {

// Throw the storage exception of a failed status, naming `key`: not found, already exists,
// permission denied and resource exhausted have their own classes; any other code gives
// storage_other_error.
[[noreturn]] void map_gcs_error(const gcs::status& status, const std::string& key);

}  // namespace storage
