// The storage errors of failed Blob service requests.
#pragma once

#include <exception>
#include <string>

#include "storage/azure/client.hpp"

namespace storage {

// The storage exception for a refused request, naming `name` (the key as the caller gave it):
// "BlobNotFound" gives storage_key_not_found, "BlockCountExceedsLimit"
// storage_exeeded_block_limit, any other code storage_other_error. Never throws.
std::exception_ptr map_azure_error(const azure::service_error& error, const std::string& name);

// True for the refusal that means the blob does not exist.
bool is_azure_not_found(const azure::service_error& error);

}  // namespace storage
