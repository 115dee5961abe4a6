// The behaviour every cloud provider shares (reads, ranges, sizes, listings, metadata, writes,
// conditional writes, removal by key and by prefix, sub-writers, the key rule, hostile keys and
// missing keys), included once by the test binary of each backend. The binary defines
// `velari_test::make_cloud_providers`, which returns a writer and its reader over a fresh root,
// or skips the test when its peer is unavailable.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/errors.hpp"
#include "storage/platform.hpp"
#include "storage/provider.hpp"
#include "storage/storage_runtime.hpp"
#include "storage/hostile_keys.hpp"

namespace velari_test {

struct cloud_providers {
    std::shared_ptr<storage::reader> reader;
    std::shared_ptr<storage::writer> writer;
};

// A writer and its reader over a root no other test uses; empty when the peer is unavailable.
cloud_providers make_cloud_providers(const std::string& unique);

// The start of the message of a missing key as the backend words it (the service's own text
// follows, then one blank).
std::string missing_key_prefix(const std::string& key);

class cloud_conformance : public ::testing::Test {
protected:
    void SetUp() override {
        providers_ = make_cloud_providers(::testing::UnitTest::GetInstance()->current_test_info()->name());
        if (!providers_.writer) {
            GTEST_SKIP() << "the storage peer is not available";
        }
    }
    void put(const std::string& key, const std::string& bytes) {
        ASSERT_TRUE(wait(providers_.writer->write(key, base::read_buffer::from_string(bytes))));
    }
    std::string get(const std::string& key, std::pair<std::int64_t, std::int64_t> range = {0, 0}) {
        return std::string(wait(providers_.reader->read(key, range, storage::fetch_options{})).string_view());
    }
    std::vector<std::string> listed(const std::string& prefix) {
        std::vector<std::string> paths;
        for (const auto& meta : wait(providers_.reader->list(prefix))) {
            paths.push_back(meta.path);
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    cloud_providers providers_;
};

TEST_F(cloud_conformance, reads_ranges_sizes_and_metadata) {
    const std::string data = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    put("a/b", data);
    EXPECT_EQ(get("a/b"), data);
    EXPECT_EQ(get("a/b", {10, 20}), "abcdefghij");
    EXPECT_EQ(get("a/b", {5, 5}), "");
    EXPECT_EQ(wait(providers_.reader->length("a/b")), 40);
    EXPECT_TRUE(wait(providers_.reader->exists("a/b")));
    const auto meta = wait(providers_.reader->metadata("a/b"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->path, "a/b");
    EXPECT_EQ(meta->size, 40);
    EXPECT_FALSE(meta->etag.empty());
    EXPECT_GT(meta->last_modified.time_since_epoch().count(), 0);

    put("empty", "");
    EXPECT_EQ(wait(providers_.reader->length("empty")), 0);
    EXPECT_TRUE(wait(providers_.reader->exists("empty")));
    EXPECT_EQ(wait(providers_.reader->metadata("empty"))->size, 0);

    put("a/b", "replaced");
    EXPECT_EQ(get("a/b"), "replaced");
}

TEST_F(cloud_conformance, missing_keys_are_absent_or_not_found) {
    EXPECT_EQ(wait(providers_.reader->length("no/such")), -1);
    EXPECT_FALSE(wait(providers_.reader->exists("no/such")));
    EXPECT_FALSE(wait(providers_.reader->metadata("no/such")));
    const auto message = wait_error<storage::storage_key_not_found>(
        providers_.reader->read("no/such", {0, 0}, storage::fetch_options{}));
    EXPECT_EQ(message.substr(0, missing_key_prefix("no/such").size()), missing_key_prefix("no/such")) << message;
    EXPECT_EQ(message.back(), ' ');
    EXPECT_THROW(wait(providers_.writer->remove("no/such")), storage::storage_key_not_found);
}

TEST_F(cloud_conformance, lists_at_any_depth_relative_to_the_root) {
    for (const char* key : {"d/x", "d/y/z", "d/y/w", "e", "dd"}) {
        put(key, key);
    }
    EXPECT_EQ(listed(""), (std::vector<std::string>{"d/x", "d/y/w", "d/y/z", "dd", "e"}));
    EXPECT_EQ(listed("d/"), (std::vector<std::string>{"d/x", "d/y/w", "d/y/z"}));
    EXPECT_EQ(listed("d//y/"), (std::vector<std::string>{"d/y/w", "d/y/z"}));
    EXPECT_TRUE(listed("nothing/").empty());
    const auto entries = wait(providers_.reader->list("e"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size, 1);
}

TEST_F(cloud_conformance, metadata_names_the_exact_object) {
    put("chunk1", "1");
    put("chunk10", "10");
    const auto meta = wait(providers_.reader->metadata("chunk1"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->size, 1);
    EXPECT_EQ(wait(providers_.reader->metadata("chunk10"))->size, 2);
    EXPECT_FALSE(wait(providers_.reader->metadata("chunk")));
}

TEST_F(cloud_conformance, removes_keys_and_whole_segment_prefixes) {
    for (const char* key : {"branch1/x", "branch1/y/z", "branch10/w", "branch1"}) {
        put(key, key);
    }
    EXPECT_TRUE(wait(providers_.writer->remove("branch1")));
    EXPECT_FALSE(wait(providers_.reader->exists("branch1")));
    EXPECT_TRUE(wait(providers_.writer->remove_prefix("branch1")));
    EXPECT_EQ(listed(""), (std::vector<std::string>{"branch10/w"}));
    EXPECT_TRUE(wait(providers_.writer->remove_prefix("nothing")));
}

TEST_F(cloud_conformance, remove_prefix_needs_no_second_storage_worker) {
    for (const char* key : {"gone/a", "gone/b/c"}) {
        put(key, key);
    }
    // The deletions follow the listing instead of waiting for it on a storage worker, so a
    // single worker is enough.
    const int workers = storage::platform::concurrency();
    storage::platform::set_concurrency(1);
    bool removed = false;
    std::string failure;
    try {
        removed = wait(providers_.writer->remove_prefix("gone"));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    storage::platform::set_concurrency(workers);
    EXPECT_TRUE(removed) << failure;
    EXPECT_TRUE(listed("gone/").empty());
}

TEST_F(cloud_conformance, fork_hooks_drop_and_rebuild_the_client) {
    put("f", "x");
    // Between the hooks no client is held: operations fail clearly instead of using a client
    // whose connections belong to the other side of the fork.
    auto state = providers_.reader->prepare();
    EXPECT_EQ(wait_error<storage::storage_other_error>(providers_.reader->length("f")),
              "The storage client is being rebuilt after a fork; try again ");
    providers_.reader->child(state);
    EXPECT_EQ(wait(providers_.reader->length("f")), 1);

    state = providers_.writer->prepare();
    EXPECT_THROW(wait(providers_.writer->write("g", base::read_buffer::from_string("y"))),
                 storage::storage_other_error);
    providers_.writer->parent(state);
    put("g", "y");
    EXPECT_EQ(get("g"), "y");
}

TEST_F(cloud_conformance, conditional_write_refuses_an_existing_key) {
    ASSERT_TRUE(wait(providers_.writer->write_if_absent("lock", base::read_buffer::from_string("first"))));
    EXPECT_FALSE(wait(providers_.writer->write_if_absent("lock", base::read_buffer::from_string("second"))));
    EXPECT_EQ(get("lock"), "first");
}

TEST_F(cloud_conformance, sub_writers_and_paired_providers_share_one_key_rule) {
    auto sub = providers_.writer->sub_writer("x");
    ASSERT_TRUE(wait(sub->write("k", base::read_buffer::from_string("in x"))));
    EXPECT_EQ(get("x/k"), "in x");
    EXPECT_EQ(std::string(wait(providers_.reader->sub_reader("x")->read("k", {0, 0}, {})).string_view()), "in x");
    EXPECT_EQ(std::string(wait(sub->reader()->read("k", {0, 0}, {})).string_view()), "in x");

    // A writer made by the reader stores where the reader looks, whatever slashes the key has.
    auto paired = providers_.reader->writer();
    ASSERT_TRUE(wait(paired->write("p//q", base::read_buffer::from_string("pq"))));
    EXPECT_EQ(get("p/q"), "pq");
    EXPECT_EQ(listed("p/"), (std::vector<std::string>{"p/q"}));
}

TEST_F(cloud_conformance, keys_that_leave_the_root_are_refused_before_any_request) {
    // "../victim/x" under this test's root names "x" under the root make_cloud_providers("victim") gives.
    const cloud_providers victim = make_cloud_providers("victim");
    ASSERT_TRUE(wait(victim.writer->write("x", base::read_buffer::from_string("kept"))));
    expect_hostile_keys_refused(providers_.reader, providers_.writer, victim.reader);
}

}  // namespace velari_test
