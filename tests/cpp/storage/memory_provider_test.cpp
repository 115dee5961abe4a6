#include "storage/errors.hpp"
#include "storage/factory.hpp"
#include "storage/memory/memory.hpp"

#include "storage_runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using velari_test::wait;
using velari_test::wait_error;

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

base::read_buffer bytes(const std::string& text) {
    return base::read_buffer::from_string(text);
}

std::vector<std::string> paths(const std::vector<storage::resource_meta>& metas) {
    std::vector<std::string> out;
    for (const auto& meta : metas) {
        out.push_back(meta.path);
    }
    return out;
}

TEST(memory_provider, describes_and_shares_stored_buffers) {
    auto writer = std::make_shared<storage::memory_writer>("memory-describe/");
    const auto stored = bytes("abc");
    ASSERT_TRUE(wait(writer->write("a/b", stored)));
    auto reader = writer->reader();
    const auto meta = wait(reader->metadata("a/b"));
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ(meta->path, "a/b");
    EXPECT_EQ(meta->etag, "mem");
    // Reads hand out the stored bytes, never a copy.
    EXPECT_EQ(wait(reader->read("a/b", {0, 0}, {})).data(), stored.data());
    EXPECT_EQ(wait(reader->read("a/b", {1, 3}, {})).string_view(), "bc");
    EXPECT_EQ(wait(reader->read("a/b", {2, 50}, {})).string_view(), "c");  // cut to the object
    EXPECT_EQ(wait(reader->read("a/b", {9, 50}, {})).string_view(), "");
    EXPECT_EQ(wait_error<storage::storage_key_not_found>(reader->read("k", {0, 0}, {})), "k ");
    EXPECT_EQ(reader->url(), "mem://memory-describe/");
}

TEST(memory_provider, lists_by_text_prefix_and_removes_by_segment) {
    auto writer = std::make_shared<storage::memory_writer>("memory-prefix/");
    for (const auto* key : {"a/b", "ab/c", "a/d/e"}) {
        ASSERT_TRUE(wait(writer->write(key, bytes("x"))));
    }
    auto reader = writer->reader();
    EXPECT_EQ(paths(wait(reader->list(""))), (std::vector<std::string>{"a/b", "a/d/e", "ab/c"}));
    EXPECT_EQ(paths(wait(reader->list("a"))), (std::vector<std::string>{"a/b", "a/d/e", "ab/c"}));
    EXPECT_TRUE(wait(writer->remove_prefix("a")));
    EXPECT_EQ(paths(wait(reader->list(""))), (std::vector<std::string>{"ab/c"}));
}

TEST(memory_provider, keeps_named_stores_for_the_process) {
    {
        auto writer = storage::make_writer(storage::dataset_url("mem://memory-named"), {});
        ASSERT_TRUE(wait(writer->write("k", bytes("v"))));
    }
    // Every provider of the same location sees the object, also after the writer is gone.
    auto same = storage::make_reader(storage::dataset_url("mem://memory-named/"), {});
    EXPECT_EQ(wait(same->read("k", {0, 0}, {})).string_view(), "v");
    EXPECT_EQ(same->url(), "mem://memory-named/");
    auto other = storage::make_reader(storage::dataset_url("mem://memory-other/"), {});
    EXPECT_EQ(wait(other->length("k")), -1);
    // Constructed directly, "x" and "x/" are two stores.
    EXPECT_EQ(wait(storage::memory_reader("memory-named").length("k")), -1);
}

TEST(memory_provider, gives_each_scratch_writer_its_own_store) {
    auto first = storage::make_writer(storage::dataset_url("tmp://"), {});
    auto second = storage::make_writer(storage::dataset_url("tmp://"), {});
    ASSERT_TRUE(wait(first->write("k", bytes("mine"))));
    EXPECT_EQ(wait(first->reader()->read("k", {0, 0}, {})).string_view(), "mine");
    EXPECT_EQ(wait(second->reader()->length("k")), -1);

    auto sub = first->sub_writer("d");
    ASSERT_TRUE(wait(sub->write("x", bytes("inner"))));
    EXPECT_EQ(wait(first->reader()->sub_reader("d")->read("x", {0, 0}, {})).string_view(), "inner");
    EXPECT_EQ(paths(wait(first->reader()->list(""))), (std::vector<std::string>{"d/x", "k"}));
}

TEST(memory_provider, survives_concurrent_writers_and_readers) {
    auto writer = std::make_shared<storage::memory_writer>("memory-concurrent/");
    auto reader = writer->reader();
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string key = "k" + std::to_string(i % 10);
                const std::string value(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + t));
                wait(writer->write(key, bytes(value)));
                const auto read = wait(reader->read(key, {0, 0}, {}));
                // Whatever writer won, the object is one whole value.
                const auto text = read.string_view();
                failures[t] += text.empty() || text.find_first_not_of(text.front()) != std::string_view::npos;
                wait(reader->list(""));
                if (i % 50 == 0) {
                    wait(writer->remove_prefix("other"));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace

namespace {

// A writer with no atomic create of its own: it gets the interface's check, write and read back.
class plain_writer final : public storage::writer {
public:
    explicit plain_writer(std::shared_ptr<storage::writer> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<storage::reader> reader() override { return inner_->reader(); }
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override {
        ++writes;
        return inner_->write(key, data);
    }
    std::shared_ptr<storage::writer> sub_writer(const std::string& path) override { return inner_->sub_writer(path); }
    async::promise<bool> remove(const std::string& key) override { return inner_->remove(key); }
    async::promise<bool> remove_prefix(const std::string& prefix) override { return inner_->remove_prefix(prefix); }
    storage::options_map options() const override { return inner_->options(); }
    std::string url() const override { return inner_->url(); }
    async::promise<void> refresh_credentials() override { return inner_->refresh_credentials(); }

    int writes = 0;

private:
    std::shared_ptr<storage::writer> inner_;
};

TEST(writer_interface, creates_when_absent_by_writing_and_reading_back) {
    auto writer = std::make_shared<plain_writer>(storage::memory_writer::scratch());
    EXPECT_TRUE(wait(writer->write_if_absent("meta", bytes("first"))));
    EXPECT_FALSE(wait(writer->write_if_absent("meta", bytes("second"))));
    EXPECT_EQ(writer->writes, 1);  // the second create wrote nothing
    EXPECT_EQ(wait(writer->reader()->read("meta", {0, 0}, {})).string_view(), "first");
}

}  // namespace
