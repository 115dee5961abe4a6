// The behaviour every writable provider shares, run over the local and the memory provider.
#include "storage/errors.hpp"
#include "storage/local/filesystem.hpp"
#include "storage/memory/memory.hpp"

#include "hostile_keys.hpp"
#include "storage_runtime.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace {

using velari_test::wait;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

struct provider_pair {
    std::shared_ptr<storage::reader> reader;
    std::shared_ptr<storage::writer> writer;
};

struct provider_kind {
    std::string name;
    std::function<provider_pair(const std::string& unique)> make;
};

std::string temporary_folder(const std::string& unique) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("velari-conformance-" + std::to_string(::getpid()) + "-" + unique);
    std::filesystem::remove_all(folder);
    return folder.string();
}

const provider_kind kinds[] = {
    {"local",
     [](const std::string& unique) {
         auto writer = std::make_shared<storage::filesystem_writer>(temporary_folder(unique));
         return provider_pair{writer->reader(), writer};
     }},
    {"memory",
     [](const std::string& unique) {
         auto writer = std::make_shared<storage::memory_writer>("conformance-" + unique + "/");
         return provider_pair{writer->reader(), writer};
     }},
};

class provider_conformance : public ::testing::TestWithParam<provider_kind> {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        providers_ = GetParam().make(info->name());
    }
    void TearDown() override {
        if (GetParam().name == "local") {
            std::filesystem::remove_all(providers_.reader->url());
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
        return paths;
    }

    provider_pair providers_;
};

TEST_P(provider_conformance, writes_reads_and_describes_objects) {
    put("a/b", "0123456789abcdefghij");
    EXPECT_EQ(get("a/b"), "0123456789abcdefghij");
    EXPECT_EQ(get("a/b", {10, 20}), "abcdefghij");
    EXPECT_EQ(get("a/b", {1, 3}), "12");
    EXPECT_EQ(wait(providers_.reader->length("a/b")), 20);
    EXPECT_TRUE(wait(providers_.reader->exists("a/b")));

    const auto meta = wait(providers_.reader->metadata("a/b"));
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->path, "a/b");
    EXPECT_EQ(meta->size, 20);
    const auto age = std::chrono::system_clock::now() - meta->last_modified;
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
    EXPECT_FALSE(meta->etag.empty());

    put("a/b", "xyz");  // a second write replaces the whole object
    EXPECT_EQ(get("a/b"), "xyz");
    put("empty", "");
    EXPECT_EQ(wait(providers_.reader->length("empty")), 0);
    EXPECT_TRUE(wait(providers_.reader->exists("empty")));
    auto refreshed = providers_.reader->refresh_credentials();
    EXPECT_TRUE(refreshed.is_ready());  // nothing to refresh
}

TEST_P(provider_conformance, reports_missing_objects_by_value_and_reads_by_error) {
    EXPECT_EQ(wait(providers_.reader->length("missing")), -1);
    EXPECT_FALSE(wait(providers_.reader->exists("missing")));
    EXPECT_FALSE(wait(providers_.reader->metadata("missing")).has_value());
    EXPECT_THROW(get("missing"), storage::storage_key_not_found);
    EXPECT_FALSE(wait(providers_.writer->remove("missing")));
    EXPECT_TRUE(wait(providers_.reader->list("nothing/here")).empty());
}

TEST_P(provider_conformance, lists_in_key_order_relative_to_the_root) {
    for (const auto* key : {"b", "a/c", "a/b/d", "ab/e"}) {
        put(key, "x");
    }
    EXPECT_EQ(listed(""), (std::vector<std::string>{"a/b/d", "a/c", "ab/e", "b"}));
    EXPECT_EQ(listed("a/"), (std::vector<std::string>{"a/b/d", "a/c"}));
    EXPECT_EQ(listed("a/b"), (std::vector<std::string>{"a/b/d"}));
}

TEST_P(provider_conformance, removes_objects_and_whole_segments) {
    for (const auto* key : {"branch1/x", "branch1/y/z", "branch10/x", "keep"}) {
        put(key, "x");
    }
    EXPECT_TRUE(wait(providers_.writer->remove("keep")));
    EXPECT_FALSE(wait(providers_.reader->exists("keep")));
    // Removing "branch1" must not touch "branch10".
    EXPECT_TRUE(wait(providers_.writer->remove_prefix("branch1")));
    EXPECT_EQ(listed(""), (std::vector<std::string>{"branch10/x"}));
}

TEST_P(provider_conformance, shares_objects_with_sub_providers) {
    auto sub_writer = providers_.writer->sub_writer("d");
    ASSERT_TRUE(wait(sub_writer->write("k", base::read_buffer::from_string("inner"))));
    EXPECT_EQ(get("d/k"), "inner");
    auto sub_reader = providers_.reader->sub_reader("d//");
    EXPECT_EQ(wait(sub_reader->read("k", {0, 0}, {})).string_view(), "inner");
    EXPECT_EQ(sub_reader->url(), sub_writer->reader()->url());
    EXPECT_EQ(wait(sub_writer->reader()->list("")).at(0).path, "k");
}

TEST_P(provider_conformance, creates_an_object_only_when_absent) {
    EXPECT_TRUE(wait(providers_.writer->write_if_absent("meta", base::read_buffer::from_string("first"))));
    EXPECT_FALSE(wait(providers_.writer->write_if_absent("meta", base::read_buffer::from_string("second"))));
    EXPECT_EQ(get("meta"), "first");
}

TEST_P(provider_conformance, completes_reads_after_the_provider_is_gone) {
    put("k", "still here");
    auto reader = std::move(providers_.reader);
    auto pending = reader->read("k", {0, 0}, {});
    reader.reset();
    providers_.reader = providers_.writer->reader();
    EXPECT_EQ(wait(std::move(pending)).string_view(), "still here");
}

// Nested in a folder of its own: before keys were checked, removing "..\0" emptied the root's parent.
TEST(provider_key_rule, local_and_memory_refuse_keys_that_leave_the_root) {
    const std::string folder = temporary_folder("hostile");
    const auto local_victim = std::make_shared<storage::filesystem_writer>(folder + "/victim");
    const auto memory_victim = std::make_shared<storage::memory_writer>("hostile/victim/");
    for (const auto& victim : std::vector<std::shared_ptr<storage::writer>>{local_victim, memory_victim}) {
        ASSERT_TRUE(wait(victim->write("x", base::read_buffer::from_string("kept"))));
    }
    const auto local = std::make_shared<storage::filesystem_writer>(folder + "/ds");
    ASSERT_TRUE(wait(local->write("inside", base::read_buffer::from_string("1"))));
    velari_test::expect_hostile_keys_refused(local->reader(), local, local_victim->reader());
    EXPECT_TRUE(std::filesystem::exists(folder + "/ds/inside"));
    const auto memory = std::make_shared<storage::memory_writer>("hostile/ds/");
    velari_test::expect_hostile_keys_refused(memory->reader(), memory, memory_victim->reader());
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(providers, provider_conformance, ::testing::ValuesIn(kinds),
                         [](const auto& info) { return info.param.name; });

}  // namespace
