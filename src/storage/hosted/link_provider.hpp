// `client::link_storage_provider`: the one reader through which linked samples are read. Its key
// is a whole linked URL; it picks the reader of the URL's scheme (one per S3 bucket and one per
// web origin, made on first use and kept; the GCS or Azure reader of the link credentials; the
// local reader), cuts the URL down to that reader's key and forwards the call.
//
// Local links (plain paths and file:// URLs) are read only under a root the process allows
// (`client::set_local_links_root`); without one they are refused, so that opening a dataset
// from elsewhere cannot read arbitrary local files. Thread-safe.
#pragma once

#include "storage/local/filesystem.hpp"
#include "storage/provider.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace client {

// The folder under which local links are read: "/" allows every local file; empty (the default)
// refuses local links. Read by providers when they are made.
void set_local_links_root(std::optional<std::string> root);
std::optional<std::string> local_links_root();

class link_storage_provider final : public storage::reader {
public:
    // A provider holding at most one set of cloud credentials: the S3 credential holder (its
    // options are the template of every per-bucket reader), or the GCS or Azure reader. Local
    // links use `local_root` (nullopt: refused), by default the process's setting.
    link_storage_provider(std::shared_ptr<storage::reader> s3_credentials = nullptr,
                          std::shared_ptr<storage::reader> gcs = nullptr,
                          std::shared_ptr<storage::reader> azure = nullptr,
                          std::optional<std::string> local_root = local_links_root());

    async::promise<std::int64_t> length(const std::string& link) override;
    // Throws storage::reader_error (501, "not_implemented") at the call.
    async::promise<std::vector<storage::resource_meta>> list(const std::string& prefix) override;
    // Throws storage::reader_error (501, "not_implemented") at the call.
    async::promise<std::optional<storage::resource_meta>> metadata(const std::string& link) override;
    async::promise<base::read_buffer> read(const std::string& link, std::pair<std::int64_t, std::int64_t> range,
                                           storage::fetch_options options) override;
    // Throws storage::exception "Can't create link_storage_provider for subpath." at the call.
    std::shared_ptr<storage::reader> sub_reader(const std::string& path) override;
    std::shared_ptr<storage::writer> writer() override { return nullptr; }

    storage::options_map options() const override { return {}; }
    std::string url() const override { return {}; }
    async::promise<void> refresh_credentials() override;

    // The reader that serves a link; throws when none can (a cloud link without its credentials,
    // a refused local link, a backend that is not built).
    storage::reader& provider_for(const std::string& link);
    // The key handed to that reader.
    static std::string key_for(const std::string& link);

private:
    storage::reader& s3_reader_for_(const std::string& link);
    storage::reader& http_reader_for_(const std::string& link);

    std::shared_ptr<storage::reader> s3_credentials_;
    std::shared_ptr<storage::reader> gcs_;
    std::shared_ptr<storage::reader> azure_;
    std::shared_ptr<storage::filesystem_reader> local_;  // null: local links refused
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<storage::reader>> http_readers_;
    std::unordered_map<std::string, std::shared_ptr<storage::reader>> s3_readers_;
};

}  // namespace client
