// `storage::http_reader`: the read-only provider of web locations (http:// and https:// datasets,
// and the web files that linked samples point to). A key is appended to the reader's URL and
// fetched with one ranged GET on the storage queue; length is one HEAD. There is no listing, no
// metadata and no writer. Only "not found" (404, 410) means absent: every other failure fails.
// Immutable after construction; thread-safe.
#pragma once

#include "storage/provider.hpp"

#include <string>

namespace storage {

class http_reader final : public reader {
public:
    // `url` is the location whole (scheme included); no request is made.
    http_reader(const std::string& url, options_map options);

    // The object's Content-Length (0 when the server gives none), or -1 for 404 and 410; any
    // other status, or no answer, fails with storage::reader_error.
    async::promise<std::int64_t> length(const std::string& key) override;
    // Throws storage::reader_error (code 501, "not_implemented") at the call.
    async::promise<std::vector<resource_meta>> list(const std::string& prefix) override;
    // Throws storage::reader_error (code 501, "not_implemented") at the call.
    async::promise<std::optional<resource_meta>> metadata(const std::string& key) override;
    // GET with the Range header of the range: (0, 0) whole, (first, 0) from first on,
    // (first, end) bytes [first, end). 404 fails with storage_key_not_found, other statuses
    // outside 200..399 (and no answer) with storage::reader_error carrying the status.
    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           fetch_options options) override;
    // A reader of url() + path (plain concatenation).
    std::shared_ptr<reader> sub_reader(const std::string& path) override;
    // Empty: the location cannot be written.
    std::shared_ptr<storage::writer> writer() override;

    options_map options() const override { return options_; }
    std::string url() const override { return origin_ + root_path_; }
    async::promise<void> refresh_credentials() override;

private:
    std::string origin_;
    std::string root_path_;
    options_map options_;
    std::string ca_file_;
};

}  // namespace storage
