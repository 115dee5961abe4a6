// The S3 reader and writer: `storage::s3_reader` and `storage::s3_writer` over one root (a bucket,
// optionally followed by "/" and a key prefix). Before each request they refresh temporary
// credentials that expire within 301 seconds through their credentials callback, one exchange
// at a time; a request refused for an expired token exchanges credentials once and is sent
// again. Both rebuild their client around forks. Made by the storage factory for s3:// URLs.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/cloud/refresh.hpp"
#include "storage/provider.hpp"
#include "storage/s3/provider_impl.hpp"

namespace storage {

// What the S3 reader and writer share: root, options, credentials callback, provider state,
// credential refresh and fork hooks.
class s3_provider_common : public virtual provider_base {
public:
    ~s3_provider_common() override;

    options_map options() const override;
    std::string url() const override { return "s3://" + root_; }
    // Complete at once unless the credentials expire within 301 seconds; then run (or wait for)
    // one exchange through the callback. A failed exchange fails every caller waiting for it
    // and the next refresh tries again.
    async::promise<void> refresh_credentials() override { return refresh_(false); }
    std::any prepare() override;
    void parent(std::any) override;
    void child(std::any) override;

    const std::string& root() const { return root_; }
    // The provider state (clients, expiry); pending requests share it.
    const std::shared_ptr<s3_provider_impl>& state() const { return impl_; }
    // Whether a credential exchange is running.
    bool refreshing() const { return refreshing_.load(); }

    // Build the initial client (unless the state was handed over) and join the fork registry.
    // Called by the constructor functions once the object is owned by a shared pointer.
    void start_(bool build_client);

protected:
    s3_provider_common(std::string root, options_map options, credentials_provider provider, const char* mode,
                       std::shared_ptr<s3_provider_impl> impl);
    async::promise<void> refresh_(bool force);
    // Run `op` (returning a promise) after a refresh; when it fails for an expired token, exchange
    // credentials once and run it again.
    template <class T, class Op>
    async::promise<T> with_credentials_(Op op);

    const std::string root_;
    const credentials_provider credentials_provider_;
    const char* const mode_;
    const std::shared_ptr<s3_provider_impl> impl_;

    std::weak_ptr<s3_provider_common> weak_self_();

private:
    mutable std::mutex options_lock_;
    options_map options_;

    cloud::refresh_gate gate_;
    std::atomic<bool> refreshing_{false};
};

class s3_reader final : public reader, public s3_provider_common {
public:
    // A reader at `root` (normalised: "//" collapsed, trailing "/"); builds its client at once,
    // which may ask the bucket's region. Throws what the client factory throws.
    static std::shared_ptr<s3_reader> create(const std::string& root, const options_map& options,
                                             credentials_provider provider);

    // -1 only for a missing object; every other failure fails the promise.
    async::promise<std::int64_t> length(const std::string& key) override;
    async::promise<std::vector<resource_meta>> list(const std::string& prefix) override;
    async::promise<std::optional<resource_meta>> metadata(const std::string& key) override;
    // (first, end): bytes [first, end); end 0 reads to the end; (first, first) with first > 0 is
    // empty without a request.
    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           fetch_options options) override;
    async::promise<bool> exists(const std::string& key) override;
    std::shared_ptr<reader> sub_reader(const std::string& path) override;
    // A writer over the root, with write credentials from the callback (blocking the caller
    // until they arrive), or with this reader's credentials when there is no callback.
    std::shared_ptr<storage::writer> writer() override;

    s3_reader(std::string root, options_map options, credentials_provider provider,
              std::shared_ptr<s3_provider_impl> impl);
};

class s3_writer final : public writer, public s3_provider_common {
public:
    // A writer at `root` (kept as given); builds its client at once. Throws what the client
    // factory throws.
    static std::shared_ptr<s3_writer> create(const std::string& root, const options_map& options,
                                             credentials_provider provider);

    // A reader over the root that shares this writer's clients.
    std::shared_ptr<storage::reader> reader() override;
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override;
    // Conditional put: true when created, false when the key already held an object.
    async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data) override;
    std::shared_ptr<storage::writer> sub_writer(const std::string& path) override;
    async::promise<bool> remove(const std::string& key) override;
    // Remove every object whose key is the prefix or lies below it as a path ("branch1" removes
    // "branch1/x", never "branch10/x").
    async::promise<bool> remove_prefix(const std::string& prefix) override;

    s3_writer(std::string root, options_map options, credentials_provider provider,
              std::shared_ptr<s3_provider_impl> impl);
};

// Register the S3 backend with the storage factory (s3:// URLs).
void register_s3_provider_factory();

}  // namespace storage
