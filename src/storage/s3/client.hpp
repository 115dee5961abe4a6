// The engine's own S3 client: path-style requests signed with signature version 4, sent through
// the storage layer's HTTP transfer, with replies parsed into plain values or an `s3_error`.
// Every call is blocking and runs on the calling thread (a storage worker); a client is
// thread-safe and is shared by all requests of a reader or writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "storage/s3/credentials.hpp"
#include "storage/s3/errors.hpp"
#include "storage/s3/replies.hpp"
#include "storage/s3/transport.hpp"

namespace storage::s3 {

// HeadObject's answer.
struct object_head {
    std::int64_t size = 0;
    time_point last_modified;
    std::string etag;  // as sent, quotes included
};

// Settings of one client.
struct client_config {
    std::string region = "us-east-1";
    std::string endpoint;  // "scheme://host[:port]"; empty: the public endpoint of the region
    std::string ca_file;
    std::chrono::milliseconds connect_timeout{8000};
    std::chrono::milliseconds stall_timeout{8000};  // abort a transfer that stops moving this long
};

// Return the public S3 endpoint of a region.
std::string public_s3_endpoint(const std::string& region);

class client {
public:
    client(client_config config, std::shared_ptr<credentials_source> credentials);

    const client_config& config() const { return config_; }
    const std::shared_ptr<credentials_source>& credentials() const { return credentials_; }

    // Read the object, or the bytes [first, end) of it; end 0 reads to the end.
    outcome<std::string> get_object(const std::string& bucket, const std::string& key,
                                    std::pair<std::int64_t, std::int64_t> range) const;
    outcome<object_head> head_object(const std::string& bucket, const std::string& key) const;
    // One page of the flat listing of `prefix`; `token` continues a truncated listing.
    outcome<list_page> list_objects(const std::string& bucket, const std::string& prefix,
                                    const std::string& token) const;
    // Store `data` under the key; with `only_if_absent` the store refuses (412) an existing key.
    outcome<done> put_object(const std::string& bucket, const std::string& key, std::string_view data,
                             bool only_if_absent) const;
    outcome<done> delete_object(const std::string& bucket, const std::string& key) const;
    // The region of the bucket ("us-east-1" for the empty constraint).
    outcome<std::string> bucket_region(const std::string& bucket) const;

private:
    outcome<http_reply> send_(http::method verb, const std::string& bucket, const std::string& key,
                              header_list query, header_list headers, std::string_view body) const;

    client_config config_;
    endpoint_settings where_;
    std::shared_ptr<credentials_source> credentials_;
};

// Return "bytes=first-(end-1)", or "bytes=first-" when end is 0.
std::string range_header(std::pair<std::int64_t, std::int64_t> range);

}  // namespace storage::s3
