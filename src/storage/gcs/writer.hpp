// The storage writer of Cloud Storage buckets: stores buffers as objects in one media upload,
// deletes objects one by one or by prefix.
#pragma once

#include <memory>
#include <string>

#include "storage/gcs/provider_state.hpp"
#include "storage/provider.hpp"

namespace storage {

class gcs_writer final : public writer {
public:
    // Build the client; throws what make_gcs_client throws. Use make_gcs_writer, which also
    // registers the fork hooks.
    gcs_writer(const std::string& path, options_map credentials, credentials_provider refresher);

    std::shared_ptr<storage::reader> reader() override;
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override;
    // Store only when no object of that name exists (ifGenerationMatch=0): false when one did.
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

    std::string root_;  // normalised like the reader's, so that both name objects alike
    credentials_provider refresher_;
    std::shared_ptr<gcs::provider_state> state_;
};

// A writer at `path` (the URL after its scheme), registered with the fork registry.
std::shared_ptr<gcs_writer> make_gcs_writer(const std::string& path, const options_map& credentials,
                                            credentials_provider refresher);

}  // namespace storage
