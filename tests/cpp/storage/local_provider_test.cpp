#include "storage/errors.hpp"
#include "storage/local/file_ops.hpp"
#include "storage/local/filesystem.hpp"

#include "runtime/base/log.hpp"

#include "storage_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velari_test::wait;
using velari_test::wait_error;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

class local_provider : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/velari-local-provider-XXXXXX";
        root_ = ::mkdtemp(name);
        reader_ = std::make_shared<storage::filesystem_reader>(root_.string());
        writer_ = reader_->writer();
    }
    void TearDown() override { fs::remove_all(root_); }

    void put_file(const std::string& key, const std::string& bytes) {
        fs::create_directories((root_ / key).parent_path());
        std::ofstream(root_ / key, std::ios::binary) << bytes;
    }
    std::string read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                     storage::memory_policy policy = storage::memory_policy::in_memory) {
        return std::string(wait(reader_->read(key, range, {INT_MAX, policy})).string_view());
    }
    std::vector<std::string> listed(const std::string& prefix) {
        std::vector<std::string> paths;
        for (const auto& meta : wait(reader_->list(prefix))) {
            paths.push_back(meta.path);
        }
        return paths;
    }

    fs::path root_;
    std::shared_ptr<storage::reader> reader_;
    std::shared_ptr<storage::writer> writer_;
};

TEST_F(local_provider, reads_ranges_and_memory_policies) {
    put_file("f", "0123456789abcdefghijXYZ");
    struct range_case {
        std::int64_t first, end;
        std::string expected;
    };
    const range_case cases[] = {
        {0, 0, "0123456789abcdefghijXYZ"}, {0, 100, "0123456789abcdefghijXYZ"}, {5, 0, "0123456789abcdefghijXYZ"},
        {10, 20, "abcdefghij"},            {10, 10, ""},                        {20, 100, "XYZ"},  // cut at the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read("f", {c.first, c.end}), c.expected) << c.first << ", " << c.end;
    }
    EXPECT_EQ(read("f", {0, 0}, storage::memory_policy::mapped), "0123456789abcdefghijXYZ");
    EXPECT_THROW(read("f", {20, 10}), std::length_error);

    const auto unknown = static_cast<storage::memory_policy>(7);
    EXPECT_EQ(read("f", {10, 20}, unknown), "abcdefghij");  // a ranged read never looks at the policy
    EXPECT_EQ(wait_error<storage::unknown_memory_policy>(reader_->read("f", {0, 0}, {INT_MAX, unknown})),
              "Unknown memory policy");

    put_file("empty", "");
    EXPECT_EQ(read("empty", {0, 0}), "");
    EXPECT_EQ(wait_error<base::mmap_failed>(reader_->read("empty", {0, 0}, {INT_MAX, storage::memory_policy::mapped})),
              "Can't open file '" + (root_ / "empty").string() + "' for mmap.");
    EXPECT_EQ(wait_error<storage::storage_key_not_found>(reader_->read("no/such", {0, 0}, {})),
              "Key not found: no/such ");
}

TEST_F(local_provider, keeps_a_mapped_read_alive_after_the_file_is_gone) {
    put_file("m", std::string(1 << 16, 'q'));
    auto mapped = wait(reader_->read("m", {0, 0}, {INT_MAX, storage::memory_policy::mapped}));
    fs::remove(root_ / "m");
    EXPECT_EQ(mapped.size(), 1u << 16);
    EXPECT_EQ(mapped.subrange(100, 103).string_view(), "qqq");
}

TEST_F(local_provider, lists_files_only_and_reports_keys_as_given) {
    put_file("b", "1");
    put_file("a/c", "22");
    put_file("a/b/d", "333");
    fs::create_directories(root_ / "e");
    EXPECT_EQ(listed(""), (std::vector<std::string>{"a/b/d", "a/c", "b"}));
    EXPECT_EQ(listed("a"), (std::vector<std::string>{"a/b/d", "a/c"}));
    EXPECT_EQ(listed("a//"), (std::vector<std::string>{"a/b/d", "a/c"}));
    EXPECT_TRUE(listed("b").empty());  // a prefix naming a file lists nothing
    EXPECT_TRUE(wait(reader_->exists("e")));  // a folder exists

    const auto meta = wait(reader_->metadata("a//c"));
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->path, "a//c");
    EXPECT_EQ(meta->size, 2);
    EXPECT_EQ(meta->etag, std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             meta->last_modified.time_since_epoch())
                                             .count()));
}

TEST_F(local_provider, lists_a_link_by_its_own_path) {
    char outside_name[] = "/tmp/velari-outside-XXXXXX";
    const fs::path outside = ::mkdtemp(outside_name);
    std::ofstream(outside / "secret") << "s";
    fs::create_symlink(outside / "secret", root_ / "linked");
    put_file("plain", "p");
    // Never a key beginning with "..": a copy of this listing stays inside its destination.
    EXPECT_EQ(listed(""), (std::vector<std::string>{"linked", "plain"}));
    fs::remove_all(outside);
}

TEST_F(local_provider, writes_under_collapsed_keys_and_removes_like_the_file_system) {
    ASSERT_TRUE(wait(writer_->write("x/y/z.bin", base::read_buffer::from_string("long content"))));
    ASSERT_TRUE(wait(writer_->write("x/y/z.bin", base::read_buffer::from_string("short"))));
    EXPECT_EQ(read("x/y/z.bin", {0, 0}), "short");
    ASSERT_TRUE(wait(writer_->write("a//b", base::read_buffer::from_string("b"))));
    EXPECT_TRUE(fs::is_regular_file(root_ / "a" / "b"));

    EXPECT_FALSE(wait(writer_->remove("x")));  // a folder with content stays
    EXPECT_TRUE(fs::exists(root_ / "x"));
    fs::create_directories(root_ / "empty");
    EXPECT_TRUE(wait(writer_->remove("empty")));
    EXPECT_TRUE(wait(writer_->remove_prefix("no/such/path")));
    EXPECT_TRUE(wait(writer_->remove_prefix("")));  // the root itself goes
    EXPECT_FALSE(fs::exists(root_));
}

TEST_F(local_provider, refuses_keys_that_leave_the_root) {
    const std::string outside = root_.parent_path().string();
    const std::string expected = "The key '../escape' leaves the storage root '" + reader_->url() + "'.";
    EXPECT_EQ(wait_error<storage::invalid_key>(writer_->write("../escape", base::read_buffer::from_string("x"))),
              expected);
    EXPECT_FALSE(fs::exists(root_.parent_path() / "escape"));
    EXPECT_EQ(wait_error<storage::invalid_key>(reader_->read("../escape", {0, 0}, {})), expected);
    EXPECT_EQ(wait_error<storage::invalid_key>(reader_->length("a/../../escape")),
              "The key 'a/../../escape' leaves the storage root '" + reader_->url() + "'.");
    EXPECT_THROW(wait(writer_->remove("../x")), storage::invalid_key);
    EXPECT_THROW(wait(writer_->remove_prefix("..")), storage::invalid_key);
    EXPECT_THROW(wait(reader_->list("../")), storage::invalid_key);
    EXPECT_THROW(reader_->sub_reader("d/../.."), storage::invalid_key);
    EXPECT_THROW(writer_->sub_writer(".."), storage::invalid_key);
    EXPECT_TRUE(fs::exists(root_));
}

TEST_F(local_provider, reports_the_full_size_of_large_files) {
    {
        std::ofstream(root_ / "sparse") << "";
    }
    fs::resize_file(root_ / "sparse", (std::uintmax_t{5} << 30) + 7);  // sparse: no 5 GiB written
    EXPECT_EQ(wait(reader_->length("sparse")), (std::int64_t{5} << 30) + 7);
    EXPECT_EQ(wait(reader_->metadata("sparse"))->size, (std::int64_t{5} << 30) + 7);
    EXPECT_EQ(read("sparse", {(std::int64_t{5} << 30) + 5, (std::int64_t{5} << 30) + 7}), std::string(2, '\0'));
}

// Records the log lines of the local provider.
class recording_sink : public base::logger_adapter {
public:
    std::string name() const override { return "recording"; }
    void log(std::uint8_t, const std::string& logger_name, const std::string& message) override {
        const std::lock_guard lock(mutex);
        if (logger_name == base::loggers::storage_local) {
            lines.push_back(message);
        }
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(local_provider, a_read_cancelled_before_it_runs_never_touches_the_disk) {
    put_file("f", "bytes");
    auto sink = std::make_shared<recording_sink>();
    if (base::logging_initialized()) {
        base::add_logger_adapter(sink);
    } else {
        base::initialize_logging(sink);
    }
    const int workers = storage::platform::concurrency();
    storage::platform::set_concurrency(0);
    auto cancelled = reader_->read("f", {0, 0}, {});
    EXPECT_TRUE(cancelled.cancel());
    storage::platform::set_concurrency(workers);
    EXPECT_EQ(read("f", {0, 0}), "bytes");  // the queue runs again; only this read is logged
    base::remove_logger_adapters("recording");
    const std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->lines, (std::vector<std::string>{"downloading f"}));
}

TEST_F(local_provider, never_reads_a_replaced_or_removed_file_through_an_old_descriptor) {
    put_file("f", "first version");
    EXPECT_EQ(read("f", {6, 13}), "version");
    // An atomic write renames a new file over the old one: the reader must see the new inode.
    ASSERT_TRUE(wait(writer_->write("f", base::read_buffer::from_string("second edition"))));
    EXPECT_EQ(read("f", {7, 14}), "edition");
    EXPECT_EQ(read("f", {0, 0}), "second edition");
    fs::remove(root_ / "f");
    EXPECT_EQ(wait_error<storage::storage_key_not_found>(reader_->read("f", {1, 4}, {})), "Key not found: f ");
    put_file("f", "third");
    EXPECT_EQ(read("f", {1, 3}), "hi");
    // A file that grew is read to its new end.
    put_file("f", "third and longer");
    EXPECT_EQ(read("f", {6, 100}), "and longer");
    fs::create_directories(root_ / "folder");
    EXPECT_THROW(read("folder", {1, 4}), storage::reader_error);
}

TEST_F(local_provider, reads_more_files_than_it_keeps_open_in_parallel) {
    // Three times the descriptors kept, many reads in flight at once: every read gets its own bytes.
    constexpr int files = 3 * static_cast<int>(storage::impl::descriptor_cache::capacity);
    for (int i = 0; i < files; ++i) {
        put_file("f" + std::to_string(i), "file " + std::to_string(i) + std::string(100, '.'));
    }
    std::vector<std::pair<int, async::promise<base::read_buffer>>> pending;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < files; ++i) {
            pending.emplace_back(i, reader_->read("f" + std::to_string(i), {1, 8}, {}));
        }
    }
    for (auto& [i, p] : pending) {
        EXPECT_EQ(std::string(wait(std::move(p)).string_view()), ("file " + std::to_string(i) + "...").substr(1, 7));
    }
}

TEST_F(local_provider, a_forked_child_reads_through_descriptors_of_its_own) {
    put_file("f", "before the fork");
    auto cache = std::make_shared<storage::impl::descriptor_cache>();
    const auto path = (root_ / "f").string();
    const auto read_here = [&](std::int64_t first, std::int64_t end) {
        return std::string(storage::impl::file_read(path, "f", first, end, storage::memory_policy::in_memory, cache.get())
                               .string_view());
    };
    ASSERT_EQ(read_here(7, 10), "the");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The fork hooks ran (the cache registered itself when it first kept a descriptor):
        // the child reads on through a cache that starts empty and unlocked.
        std::ofstream(path + ".new", std::ios::binary) << "after the fork";
        fs::rename(path + ".new", path);
        ::_exit(read_here(6, 9) == "the" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_here(1, 5), "fter");
}

TEST(local_provider_paths, normalise_the_root_and_sub_roots) {
    const storage::filesystem_reader reader("/data//ds");
    EXPECT_EQ(reader.url(), "/data/ds/");
    auto copy = std::make_shared<storage::filesystem_reader>("/data//ds");
    for (const auto* sub : {"x", "x//", "x/"}) {
        EXPECT_EQ(copy->sub_reader(sub)->url(), "/data/ds/x/") << sub;
    }
    EXPECT_EQ(storage::filesystem_writer("").url(), "");
    EXPECT_TRUE(reader.options().empty());
}

}  // namespace
