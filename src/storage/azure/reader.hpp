// The storage reader of Azure Blob containers (azure:// and az:// URLs): ranged reads, sizes,
// listings and metadata of the blobs under `<account>/<container>/<root>`, with credentials
// renewed through the factory's refresher shortly before they expire.
#pragma once

#include <memory>
#include <string>

#include "storage/azure/provider_state.hpp"
#include "storage/provider.hpp"

namespace storage {

class azure_reader final : public reader {
public:
    // Build the client; throws storage::invalid_azure_credentials_chain when no way to
    // authenticate is configured. Use make_azure_reader, which also registers the fork hooks.
    azure_reader(std::string path, options_map credentials, credentials_provider refresher);

    async::promise<std::int64_t> length(const std::string& key) override;
    async::promise<std::vector<resource_meta>> list(const std::string& prefix) override;
    async::promise<std::optional<resource_meta>> metadata(const std::string& key) override;
    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           fetch_options options) override;
    std::shared_ptr<reader> sub_reader(const std::string& path) override;
    // Asks the refresher for write credentials and blocks until it answers: never call it on
    // the main queue's worker.
    std::shared_ptr<storage::writer> writer() override;

    options_map options() const override;
    std::string url() const override;
    async::promise<void> refresh_credentials() override;
    std::any prepare() override;
    void parent(std::any state) override;
    void child(std::any state) override;

private:
    std::string path_;
    credentials_provider refresher_;
    std::shared_ptr<azure::provider_state> state_;
};

// A reader at `path` (the URL after its scheme), registered with the fork registry.
std::shared_ptr<azure_reader> make_azure_reader(const std::string& path, const options_map& credentials,
                                                credentials_provider refresher);

}  // namespace storage
