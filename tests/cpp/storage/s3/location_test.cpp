// Bucket and object key of a (root, key) pair: one rule for reads, listings, writes and deletes.
#include <gtest/gtest.h>

#include "storage/s3/location.hpp"

namespace {

TEST(location, one_rule_for_every_request) {
    struct key_case {
        std::string_view root, key, bucket, object_key;
    };
    const key_case cases[] = {
        {"bkt/data/ds/", "x/y.bin", "bkt", "data/ds/x/y.bin"},
        {"bkt/data/ds", "x/y.bin", "bkt", "data/ds/x/y.bin"},
        {"bkt", "x", "bkt", "x"},
        {"bkt/", "x", "bkt", "x"},
        {"bkt/data@main/", "x", "bkt", "data/x"},   // the reference is not part of the location
        {"bkt/data/", "/x//y", "bkt", "data//x//y"},  // keys are used as given: no slash collapsed
        {"bkt/data/", "a@b", "bkt", "data/a@b"},    // "@" in a key is an ordinary character
        {"", "bkt/path/x", "bkt", "path/x"},        // linked data: the key starts with the bucket
        {"", "bkt", "bkt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.root) + " + " + std::string(c.key));
        const auto location = storage::s3::locate(storage::s3::split_root(c.root), c.key);
        EXPECT_EQ(location.bucket, c.bucket);
        EXPECT_EQ(location.key, c.object_key);
    }
    EXPECT_EQ(storage::s3::split_root("bkt/a/b").key_prefix, "a/b/");
    EXPECT_EQ(storage::s3::split_root("bkt@v1").key_prefix, "");
}

}  // namespace
