// The storage writer of Azure Blob containers: stores buffers as block blobs (staged above the
// single-request limit), deletes blobs one by one or by prefix in batches of up to 256.
#pragma once

#include <memory>
#include <string>

#include "storage/azure/provider_state.hpp"
#include "storage/provider.hpp"

namespace storage {

class azure_writer final : public writer {
public:
    // Build the client; throws storage::invalid_azure_credentials_chain when no way to
    // authenticate is configured. Use make_azure_writer, which also registers the fork hooks.
    azure_writer(std::string path, options_map credentials, credentials_provider refresher);

    std::shared_ptr<storage::reader> reader() override;
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override;
    // Store only when no blob of that name exists (If-None-Match: *): false when one did.
    async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data) override;
    std::shared_ptr<writer> sub_writer(const std::string& path) override;
    async::promise<bool> remove(const std::string& key) override;
    async::promise<bool> remove_prefix(const std::string& prefix) override;

    options_map options() const override;
    std::string url() const override;
    async::promise<void> refresh_credentials() override;
    std::any prepare() override;
    void parent(std::any state) override;
    void child(std::any state) override;

private:
    async::promise<bool> upload_(const std::string& key, const base::read_buffer& data, bool if_absent);

    std::string path_;
    credentials_provider refresher_;
    std::shared_ptr<azure::provider_state> state_;
};

// A writer at `path` (the URL after its scheme), registered with the fork registry.
std::shared_ptr<azure_writer> make_azure_writer(const std::string& path, const options_map& credentials,
                                                credentials_provider refresher);

}  // namespace storage
