#include "legacy_test.hpp"
#include "storage/hosted/links_factory.hpp"
#include "storage/memory/memory.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

using legacy_test::on_main;
namespace fixture = legacy_test::fixture;

// A links factory that records its calls and answers when the test says so, from any thread.
class fake_links {
public:
    struct call {
        std::string org;
        std::string key;
        client::links_ready_callback answer;
    };

    fake_links() {
        client::install_links_factory(
            [this](const std::string& org, const std::string& key, client::links_ready_callback answer) {
                std::lock_guard lock(mutex_);
                calls_.push_back({org, key, std::move(answer)});
            });
    }
    ~fake_links() { client::install_links_factory({}); }
    fake_links(const fake_links&) = delete;
    fake_links& operator=(const fake_links&) = delete;

    std::vector<call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Answer call i with a reader for its key, or with an error when `fail` is set.
    void answer(std::size_t i, bool fail = false) {
        const auto c = calls().at(i);
        if (fail) {
            c.answer(nullptr, std::make_exception_ptr(mirel::exception("no credentials for {}", c.key)));
        } else {
            c.answer(std::make_shared<storage::memory_reader>("links-" + c.key), nullptr);
        }
    }

private:
    std::mutex mutex_;
    std::vector<call> calls_;
};

// The answers of link reader requests, in the order they arrive.
class answers {
public:
    mirel::impl::link_reader_callback callback(int tag) {
        return [this, tag](std::shared_ptr<storage::reader> reader, std::exception_ptr error) {
            std::lock_guard lock(mutex_);
            got_.push_back({tag, std::move(reader), std::move(error)});
            changed_.notify_all();
        };
    }
    struct answer {
        int tag;
        std::shared_ptr<storage::reader> reader;
        std::exception_ptr error;
    };
    // The first n answers, waiting at most 30 seconds for them.
    std::vector<answer> wait(std::size_t n) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return got_.size() >= n; })) {
            throw std::runtime_error("link reader answers did not arrive within 30 seconds");
        }
        return got_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return got_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<answer> got_;
};

TEST(link_storage_provider, requests_before_the_answer_share_one_resolution) {
    fake_links links;
    const auto ds = mirel::dataset::create(legacy_test::make_location("mem").reader);
    answers got;
    ds->get_link_storage_provider("a", got.callback(1));
    ds->get_link_storage_provider("a", got.callback(2));
    on_main([] { return 0; });  // both requests have been taken in
    ASSERT_EQ(links.calls().size(), 1u);
    EXPECT_EQ(links.calls()[0].org, "") << "a dataset opened by URL has no organisation";
    EXPECT_EQ(got.size(), 0u);
    std::thread elsewhere([&] { links.answer(0); });  // the resolver answers on a thread of its own
    elsewhere.join();
    const auto delivered = got.wait(2);
    EXPECT_EQ(delivered[0].tag, 1);
    EXPECT_EQ(delivered[1].tag, 2);
    ASSERT_NE(delivered[0].reader, nullptr);
    EXPECT_EQ(delivered[0].reader, delivered[1].reader);
    EXPECT_EQ(delivered[0].reader->url(), "mem://links-a");

    ds->get_link_storage_provider("a", got.callback(3));
    EXPECT_EQ(got.wait(3)[2].reader, delivered[0].reader);
    EXPECT_EQ(links.calls().size(), 1u) << "a resolved key is served from the cache";
}

TEST(link_storage_provider, a_failed_resolution_fails_later_requests_at_once) {
    fake_links links;
    const auto ds = mirel::dataset::create(legacy_test::make_location("mem").reader, "ov://acme/cats");
    answers got;
    ds->get_link_storage_provider("bad", got.callback(1));
    on_main([] { return 0; });
    ASSERT_EQ(links.calls().size(), 1u);
    EXPECT_EQ(links.calls()[0].org, "acme");
    links.answer(0, true);
    ds->get_link_storage_provider("bad", got.callback(2));
    const auto delivered = got.wait(2);
    for (const auto& d : delivered) {
        EXPECT_EQ(d.reader, nullptr);
        EXPECT_EQ(legacy_test::describe<mirel::exception>(d.error).message, "no credentials for bad");
    }
    EXPECT_EQ(links.calls().size(), 1u);
}

// A link tensor over two chunks whose rows use different credentials keys.
TEST(link_storage_provider, each_row_takes_the_key_of_its_credentials_entry) {
    fake_links links;
    auto at = legacy_test::make_location("mem");
    auto files = at.files();
    files.put("linked_creds.json", fixture::linked_creds({"a", "b"}));
    files.put("dataset_meta.json", fixture::dataset_meta({"links", "beyond", "negative", "plain"}));
    const auto link_tensor = [&](const std::string& key, std::vector<std::pair<std::int32_t, std::int32_t>> creds) {
        fixture::tensor_meta_fields fields;
        fields.htype = "link";
        fields.dtype = "str";
        fields.length = 20;
        fields.is_link = true;
        fixture::tensor_files tensor;
        tensor.meta = fixture::tensor_meta(fields);
        tensor.chunks_index = fixture::chunks_index("3.1.0", 4, {{1, 9}, {2, 19}});
        tensor.creds_index = fixture::creds_index("3.1.0", creds);
        files.tensor("", key, tensor);
    };
    link_tensor("links", {{0, 9}, {2, 19}});
    link_tensor("beyond", {{3, 19}});
    link_tensor("negative", {{-1, 19}});
    link_tensor("plain", {});
    const auto c = legacy_test::checked_out(at.open(), "main");
    answers got;
    const std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t>> requests = {
        {"links", "1", 0, 5}, {"links", "2", 10, 2}, {"links", "2", 10, 15}, {"plain", "1", 0, 3},
        {"beyond", "1", 0, 0}, {"negative", "2", 10, 1}};
    for (const auto& [key, chunk, first, local] : requests) {
        EXPECT_EQ(legacy_test::load_tensor(c, key), nullptr) << key;
    }
    on_main([&] {
        int tag = 0;
        for (const auto& [key, chunk, first, local] : requests) {
            auto* entry = c->tensor(key)->checkpoint_tensor();
            entry->construct_chunk(*entry, chunk, 10, false, first);
            auto& link = std::get<std::unique_ptr<mirel::impl::link_chunk>>(*entry->find_chunk(chunk));
            link->resolver(local, got.callback(tag++));
        }
        return 0;
    });
    on_main([] { return 0; });
    const auto calls = links.calls();
    ASSERT_EQ(calls.size(), 2u) << "one resolution per key";
    EXPECT_EQ(calls[0].key, "");
    EXPECT_EQ(calls[1].key, "b");
    links.answer(0);
    links.answer(1);
    auto delivered = got.wait(requests.size());
    std::sort(delivered.begin(), delivered.end(), [](const auto& x, const auto& y) { return x.tag < y.tag; });
    EXPECT_EQ(delivered[0].reader->url(), "mem://links-");
    EXPECT_EQ(delivered[1].reader->url(), "mem://links-b") << "row 12 lies in the second credentials run";
    EXPECT_EQ(delivered[2].reader->url(), "mem://links-b") << "rows past the last entry take the last key";
    EXPECT_EQ(delivered[3].reader->url(), "mem://links-") << "an empty credentials index uses the empty key";
    // Key numbers outside the dataset's list used to read past it.
    EXPECT_EQ(legacy_test::describe<mirel::exception>(delivered[4].error).message,
              "Credentials key number 3 of row 0 is outside the dataset's 2 credentials keys.");
    EXPECT_EQ(legacy_test::describe<mirel::exception>(delivered[5].error).message,
              "Credentials key number -1 of row 11 is outside the dataset's 2 credentials keys.");
}

}  // namespace
