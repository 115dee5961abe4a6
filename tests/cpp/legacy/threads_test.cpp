#include "legacy_test.hpp"
#include "storage/hosted/links_factory.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

const bool runtime_ready = (velari_test::use_storage_runtime(), true);

namespace fixture = legacy_test::fixture;

// Checkouts, tensor loads and link reader requests started from several threads at once reach
// the reader's state only through the main queue; overlapping checkouts of one commit share its
// metadata load.
TEST(reader_threads, checkouts_loads_and_link_requests_from_many_threads) {
    std::mutex resolver_mutex;
    std::vector<std::thread> resolver_threads;
    client::install_links_factory([&](const std::string&, const std::string& key, client::links_ready_callback answer) {
        // Answer from a thread of the resolver's own.
        std::lock_guard lock(resolver_mutex);
        resolver_threads.emplace_back([key, answer = std::move(answer)] {
            answer(nullptr, std::make_exception_ptr(mirel::exception("no reader for '{}'", key)));
        });
    });
    auto at = legacy_test::make_location("mem");
    auto files = at.files();
    files.put("version_control_info.json", fixture::linear_history(3));
    std::vector<std::string> keys;
    for (int i = 0; i < 6; ++i) {
        keys.push_back("t" + std::to_string(i));
    }
    files.put("versions/c3/dataset_meta.json", fixture::dataset_meta(keys));
    for (const auto& key : keys) {
        fixture::tensor_meta_fields fields;
        fields.length = 4;
        fixture::tensor_files tensor;
        tensor.meta = fixture::tensor_meta(fields);
        tensor.chunks_index = fixture::chunks_index("3.1.0", 4, {{1, 3}});
        tensor.chunk_set = fixture::chunk_set({"1"});
        for (const std::string commit : {"c1", "c2", "c3"}) {
            files.tensor(commit, key, tensor);
        }
    }
    const auto ds = at.open();
    constexpr int threads = 8;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int w = 0; w < threads; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < 4; ++round) {
                const auto c = legacy_test::checked_out(ds, w % 2 ? "main" : "c3");
                if (c->tensors.size() != keys.size()) {
                    ++failures;
                }
                std::promise<void> finished;
                std::atomic<int> progress{0};
                c->load_tensors(
                    [&](int, std::exception_ptr e) {
                        progress += 1;
                        failures += e ? 1 : 0;
                    },
                    [&] { finished.set_value(); });
                if (finished.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready ||
                    progress != static_cast<int>(keys.size())) {
                    ++failures;
                }
                std::promise<void> answered;
                ds->get_link_storage_provider("key" + std::to_string(round),
                                              [&](std::shared_ptr<storage::reader>, std::exception_ptr e) {
                                                  failures += e ? 0 : 1;
                                                  answered.set_value();
                                              });
                if (answered.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                    ++failures;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(at.reader->count("versions/c3/dataset_meta.json"), 1u);
    EXPECT_EQ(at.reader->count("versions/c3/t0/tensor_meta.json"), 1u);
    EXPECT_EQ(at.reader->count("versions/c1/t0/chunk_set"), 1u);
    client::install_links_factory({});
    for (auto& thread : resolver_threads) {
        thread.join();
    }
}

}  // namespace
