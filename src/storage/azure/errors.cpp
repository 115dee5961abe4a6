#include "storage/azure/errors.hpp"

#include <fmt/format.h>

#include "storage/errors.hpp"

namespace storage {

std::exception_ptr map_azure_error(const azure::service_error& error, const std::string& name) {
    try {
        // Every part is followed by one blank.
        if (error.code == "BlobNotFound") {
            return std::make_exception_ptr(
                storage_key_not_found("[Azure] Key not found:  {} {} ", name, error.service_message));
        }
        if (error.code == "BlockCountExceedsLimit") {
            return std::make_exception_ptr(
                storage_exeeded_block_limit("[Azure] Exceeded block limit {} {} ", name, error.service_message));
        }
        // storage_other_error adds the last blank itself.
        return std::make_exception_ptr(storage_other_error(
            fmt::format("[Azure]  Error with code{} {} {}", error.code, name, error.service_message)));
    } catch (...) {
        return std::current_exception();
    }
}

bool is_azure_not_found(const azure::service_error& error) {
    return error.code == "BlobNotFound";
}

}  // namespace storage
