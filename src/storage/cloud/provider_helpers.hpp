// Small pieces the cloud readers and writers share: their entry in the storage factory's
// registry, and the listing that removing a prefix deletes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "storage/factory.hpp"
#include "storage/provider.hpp"

namespace storage::cloud {

// A factory entry that makes readers and writers with two functions of
// (location, options, refresher).
template <auto make_reader_function, auto make_writer_function>
class function_factory final : public provider_factory {
public:
    std::shared_ptr<reader> make_reader(const std::string& location, const options_map& options,
                                        credentials_provider refresher) override {
        return make_reader_function(location, options, std::move(refresher));
    }
    std::shared_ptr<writer> make_writer(const std::string& location, const options_map& options,
                                        credentials_provider refresher) override {
        return make_writer_function(location, options, std::move(refresher));
    }
};

// After `refreshed` completes, list `prefix` through `lister` and keep the entries under it by
// whole path segments ("branch1" keeps "branch1" and "branch1/x", not "branch10/x"). The listing
// runs as tasks of its own: nothing waits for it on a storage worker.
async::promise<std::vector<resource_meta>> list_for_removal(async::promise<void> refreshed,
                                                            std::shared_ptr<reader> lister, std::string prefix);

}  // namespace storage::cloud
