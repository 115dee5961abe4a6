// The text index end to end: building an inverted block of the documents that
// bench/index_compare.py writes (or of a generated Zipf-like set without VELARI_INDEX_BENCH_DATA),
// and BM25 searches that read the block's files back through a reader cache, query by query and
// as one batch of every query. The top 10 of each query go to bm25_index_top10.txt for the
// script's ranking overlap with SQLite FTS5. Counter: queries (or documents) per second.
#include <benchmark/benchmark.h>

#include "index/text/inverted_block.hpp"
#include "index/text/inverted_index_holder.hpp"
#include "index/text/text_search.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/memory/memory.hpp"
#include "storage/platform.hpp"
#include "text_corpus.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velari::impl;

template <class T>
T wait(async::promise<T> promise) {
    auto future = async::to_std_future(std::move(promise));
    if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
        throw std::runtime_error("a promise did not complete within 5 minutes");
    }
    return future.get();
}

using velari_bench::data_dir;

// The engine's queues, started once for the whole run.
void start_queues() {
    static const bool started = [] {
        const int threads = std::max(4U, std::thread::hardware_concurrency() >= 5 ? std::thread::hardware_concurrency() : 4U);
        static async::queue background("B", threads);
        async::initialize_main_queue(&background);
        storage::platform::initialize();
        return true;
    }();
    (void)started;
}

struct corpus {
    std::vector<std::string> docs;
    std::vector<std::string> queries;
    std::shared_ptr<storage::reader> reader;
    std::shared_ptr<storage::writer> writer;
    std::shared_ptr<const inverted_search_source> source;
};

index_file_writer writer_of(const corpus& c) {
    return [reader = c.reader, writer = c.writer](std::vector<nd::array> samples, const nd::type& type) {
        return write_index_datafile(writer, reader, nd::make_dynamic_array(std::move(samples)), index_file_format(), type);
    };
}

corpus& texts() {
    static corpus data = [] {
        start_queues();
        corpus c;
        auto texts = velari_bench::load_text_corpus();
        c.docs = std::move(texts.docs);
        c.queries = std::move(texts.queries);
        c.reader = storage::memory_writer::scratch()->reader();
        c.writer = c.reader->writer();
        auto maps = wait(build_hashmap(nd::make_string_vector_array(c.docs), velari_core::text_index_type::bm25));
        auto block = wait(write_inverted_block_files(std::move(maps), writer_of(c)));
        auto source = std::make_shared<inverted_search_source>();
        const auto rows = static_cast<unsigned long long>(c.docs.size());
        source->blocks.push_back({qen::index_mapping_t<unsigned long long>::make_slice(1ULL << 32, (1ULL << 32) + rows, 1),
                                  block});
        auto cache = std::make_shared<index_reader_cache>(std::uint64_t(1) << 34);
        source->read_file = cached_file_reader(cache, c.reader);
        source->position_of = [](std::uint64_t id) -> std::optional<std::int64_t> {
            return static_cast<std::int64_t>(id & 0xFFFFFFFFULL);
        };
        source->covered = source->row_count = static_cast<std::int64_t>(rows);
        c.source = std::move(source);
        return c;
    }();
    return data;
}

void dump_rankings(const corpus& c) {
    const char* dir = data_dir();
    if (dir == nullptr) return;
    std::ofstream out(std::string(dir) + "/bm25_index_top10.txt");
    for (const auto& result : wait(bm25_search(c.source, c.queries, 10, nullptr))) {
        for (const auto row : result.indices.positions()) out << row << ' ';
        out << '\n';
    }
}

void bm25_index_search(benchmark::State& state) {
    auto& c = texts();
    static const bool dumped = (dump_rankings(c), true);
    (void)dumped;
    std::int64_t done = 0;
    for (auto _ : state) {
        for (const auto& q : c.queries) {
            benchmark::DoNotOptimize(wait(bm25_search(c.source, {q}, 10, nullptr)));
        }
        done += static_cast<std::int64_t>(c.queries.size());
    }
    state.counters["qps"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(bm25_index_search)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every query in one call: the words' reads and scoring tasks run side by side.
void bm25_index_batch(benchmark::State& state) {
    auto& c = texts();
    std::int64_t done = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(wait(bm25_search(c.source, c.queries, 10, nullptr)));
        done += static_cast<std::int64_t>(c.queries.size());
    }
    state.counters["qps"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(bm25_index_batch)->Unit(benchmark::kMillisecond)->UseRealTime();

void inverted_block_build(benchmark::State& state) {
    auto& c = texts();
    const auto rows = nd::make_string_vector_array(c.docs);
    std::int64_t done = 0;
    for (auto _ : state) {
        auto maps = wait(build_hashmap(rows, velari_core::text_index_type::bm25));
        benchmark::DoNotOptimize(wait(write_inverted_block_files(std::move(maps), writer_of(c))));
        done += static_cast<std::int64_t>(c.docs.size());
    }
    state.counters["docs_per_second"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(inverted_block_build)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
