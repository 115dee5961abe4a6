// Where an S3 request goes: the bucket and object key of a (root, key) pair. One rule for every
// request kind, the one objects have always been stored under: the root loses any "@reference"
// and gains a trailing "/", its first component is the bucket, the rest is the key prefix, and
// the key follows the prefix unchanged (no slash is added or collapsed).
#pragma once

#include <string>
#include <string_view>

namespace storage::s3 {

struct root_location {
    std::string bucket;      // empty for the root of linked data, whose keys start with the bucket
    std::string key_prefix;  // empty or ending in "/"
};

struct object_location {
    std::string bucket;
    std::string key;
};

// Split a root (bucket, optionally "/" and a key prefix, no scheme) into bucket and key prefix.
root_location split_root(std::string_view root);

// Return the bucket and object key of `key` under `root`. Under a root without a bucket the key's
// first component is the bucket.
object_location locate(const root_location& root, std::string_view key);

}  // namespace storage::s3
