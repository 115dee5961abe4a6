// The local file-system provider: `storage::filesystem_reader` and `storage::filesystem_writer`
// over one folder. Reads run on the storage queue, writes on the background queue; nothing
// touches the disk on the calling thread. Keys of a non-empty root are confined to it (a ".."
// segment is refused with storage::invalid_key); the empty root addresses any path and is for
// callers that mean it. Writes are atomic. Immutable after construction; thread-safe.
#pragma once

#include "storage/provider.hpp"

#include <memory>
#include <string>

namespace storage {

namespace impl {
class descriptor_cache;
}

class filesystem_reader final : public reader {
public:
    // `root` is normalised (runs of "/" collapsed, a trailing "/" added); the disk is not touched.
    explicit filesystem_reader(std::string root);

    async::promise<std::int64_t> length(const std::string& key) override;
    async::promise<std::vector<resource_meta>> list(const std::string& prefix) override;
    async::promise<std::optional<resource_meta>> metadata(const std::string& key) override;
    // Whole file for (0, 0), (0, n) and (n, 0) as the memory policy says; bytes [first, end)
    // when both are positive (a range past the end delivers what the file has).
    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           fetch_options options) override;
    std::shared_ptr<reader> sub_reader(const std::string& path) override;
    std::shared_ptr<storage::writer> writer() override;

    options_map options() const override { return {}; }
    std::string url() const override { return root_; }
    async::promise<void> refresh_credentials() override;

private:
    std::string root_;
    // Open descriptors of the files this reader read last; shared with its queued reads.
    std::shared_ptr<impl::descriptor_cache> descriptors_;
};

class filesystem_writer final : public writer {
public:
    explicit filesystem_writer(std::string root);

    std::shared_ptr<storage::reader> reader() override;
    // Replace the object atomically (temporary file, sync, rename).
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override;
    std::shared_ptr<writer> sub_writer(const std::string& path) override;
    // Remove a file, link or empty folder; false when nothing was removed.
    async::promise<bool> remove(const std::string& key) override;
    // Remove the file or folder tree the prefix names (the empty prefix: the root itself).
    async::promise<bool> remove_prefix(const std::string& prefix) override;
    // Create the object only when absent, atomically (link of a finished temporary file).
    async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data) override;

    options_map options() const override { return {}; }
    std::string url() const override { return root_; }
    async::promise<void> refresh_credentials() override;

private:
    std::string root_;
};

}  // namespace storage
