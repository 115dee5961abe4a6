// Fork hooks of the cloud providers: an entry of the process's fork registry that forwards to a
// provider's prepare, parent and child operations for as long as the provider lives.
#pragma once

#include <memory>

#include "storage/provider.hpp"

namespace storage::cloud {

// Register `provider` with the fork registry (weakly: the entry lapses with the provider).
void register_fork_hooks(const std::shared_ptr<provider_base>& provider);

}  // namespace storage::cloud
