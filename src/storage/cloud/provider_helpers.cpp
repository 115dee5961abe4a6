#include "storage/cloud/provider_helpers.hpp"

#include "runtime/async/chain.hpp"
#include "storage/paths.hpp"

namespace storage::cloud {

async::promise<std::vector<resource_meta>> list_for_removal(async::promise<void> refreshed,
                                                            std::shared_ptr<reader> lister, std::string prefix) {
    return std::move(refreshed)
        .then([lister, prefix]() { return lister->list(prefix); })
        .then([wanted = collapse_slashes(prefix)](std::vector<resource_meta> listed) {
            std::erase_if(listed, [&](const resource_meta& entry) { return !has_path_prefix(entry.path, wanted); });
            return listed;
        });
}

}  // namespace storage::cloud
