// The clustered index end to end: a column of 100k clustered vectors (or the set that
// bench/index_compare.py writes to VELARI_INDEX_BENCH_DATA) built into one block of index files
// in a memory store, then searched through the holder, with its file loads, row-id mapping and
// per-query background tasks, 200 queries per call. Baseline: an exact cosine scan of the same
// rows on one thread. Counters: queries per second and recall@10 against the exact scan.
#include <benchmark/benchmark.h>

#include "index/clustered/clustered_index_holder.hpp"
#include "nd/impl/dense_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"
#include "storage/memory/memory.hpp"
#include "storage/platform.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

namespace {

using namespace velari::impl;

constexpr std::size_t top = 10;

template <class T>
T wait(async::promise<T> promise) {
    return async::to_std_future(std::move(promise)).get();
}

std::vector<float> read_floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(0, std::ios::end);
    std::vector<float> out(static_cast<std::size_t>(in.tellg()) / 4);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 4));
    return out;
}

// A column over rows held in one float vector.
class bench_column final : public indexed_column {
public:
    bench_column(std::vector<float> rows, int d) : rows_(std::move(rows)), d_(d), writer_(storage::memory_writer::scratch()) {
        ids_.add_block(1, static_cast<std::uint64_t>(row_count()));
    }
    std::string name() const override { return "embedding"; }
    std::uint32_t column_id() const override { return 1; }
    velari_core::type column_type() const override {
        return velari_core::type::embedding(d_, nd::dtype::float32, velari_core::embedding_index_type::clustered);
    }
    std::int64_t row_count() const override { return static_cast<std::int64_t>(rows_.size()) / d_; }
    const row_id_map& row_ids() const override { return ids_; }
    async::promise<nd::array> request_range(std::int64_t first, std::int64_t end, int) override {
        return async::make_fulfilled_promise(nd::array::from_vector_with_shape(
            std::vector<float>(rows_.begin() + first * d_, rows_.begin() + end * d_), qen::shape{end - first, d_}));
    }
    async::promise<nd::array> request_rows(const qen::index_mapping_t<long long>& rows, int) override {
        std::vector<float> out;
        for (const auto r : rows.positions()) out.insert(out.end(), rows_.begin() + r * d_, rows_.begin() + (r + 1) * d_);
        return async::make_fulfilled_promise(
            nd::array::from_vector_with_shape(std::move(out), qen::shape{static_cast<std::int64_t>(rows.size()), d_}));
    }
    std::shared_ptr<storage::reader> storage_reader() const override { return writer_->reader(); }
    std::shared_ptr<storage::writer> storage_writer() const override { return writer_; }
    std::optional<qen::index_mapping_t<unsigned long long>> block_rows(
        const add_indexed_block_base::block_identity& block) const override {
        return resolve_block_rows(ids_, block);
    }

    const std::vector<float>& rows() const { return rows_; }
    int d() const { return d_; }

private:
    std::vector<float> rows_;
    int d_;
    std::shared_ptr<storage::memory_writer> writer_;
    row_id_map ids_;
};

struct bench_data {
    std::shared_ptr<bench_column> column;
    std::shared_ptr<clustered_index_holder> holder;
    std::vector<std::vector<float>> queries;
    std::vector<std::set<long long>> truth;
};

std::vector<float> unit(const float* v, int d) {
    std::vector<float> out(v, v + d);
    double s = 0;
    for (const float x : out) s += double(x) * x;
    for (float& x : out) x = static_cast<float>(x / std::sqrt(s));
    return out;
}

// The exact best rows by cosine similarity, one thread.
std::vector<long long> exact_scan(const bench_column& column, const std::vector<float>& query) {
    const int d = column.d();
    const auto q = unit(query.data(), d);
    std::vector<std::pair<float, long long>> best;
    for (std::int64_t r = 0; r < column.row_count(); ++r) {
        const float* row = column.rows().data() + r * d;
        double dot = 0, norm = 0;
        for (int j = 0; j < d; ++j) {
            dot += double(q[static_cast<std::size_t>(j)]) * row[j];
            norm += double(row[j]) * row[j];
        }
        best.emplace_back(static_cast<float>(-dot / std::sqrt(norm)), r);
    }
    std::partial_sort(best.begin(), best.begin() + top, best.end());
    std::vector<long long> out;
    for (std::size_t i = 0; i < top; ++i) out.push_back(best[i].second);
    return out;
}

bench_data& data() {
    static bench_data v = [] {
        bench_data b;
        int d = 64;
        std::vector<float> rows;
        std::vector<float> queries;
        if (const char* dir = std::getenv("VELARI_INDEX_BENCH_DATA")) {
            std::ifstream meta(std::string(dir) + "/vectors.meta");
            meta >> d;
            rows = read_floats(std::string(dir) + "/vectors.f32");
            queries = read_floats(std::string(dir) + "/queries.f32");
        } else {
            std::mt19937 engine(1);
            std::normal_distribution<float> normal;
            std::vector<float> centres(500 * 64);
            for (auto& x : centres) x = normal(engine);
            for (int part = 0; part < 2; ++part) {
                auto& out = part == 0 ? rows : queries;
                for (int r = 0; r < (part == 0 ? 100000 : 200); ++r) {
                    const auto g = engine() % 500;
                    for (int j = 0; j < 64; ++j) out.push_back(centres[g * 64 + j] + 0.9F * normal(engine));
                }
            }
        }
        b.column = std::make_shared<bench_column>(std::move(rows), d);
        b.holder = std::make_shared<clustered_index_holder>(b.column, velari_core::embedding_index_type::clustered);
        const auto n = static_cast<std::uint64_t>(b.column->row_count());
        auto ops = wait(b.holder->build_blocks({{std::uint64_t{1} << 32, n}}));
        b.holder->attach_built_blocks(std::move(ops));
        for (std::size_t i = 0; i + static_cast<std::size_t>(d) <= queries.size(); i += static_cast<std::size_t>(d)) {
            b.queries.emplace_back(queries.begin() + static_cast<std::ptrdiff_t>(i),
                                   queries.begin() + static_cast<std::ptrdiff_t>(i) + d);
            const auto exact = exact_scan(*b.column, b.queries.back());
            b.truth.emplace_back(exact.begin(), exact.end());
        }
        return b;
    }();
    return v;
}

void clustered_holder(benchmark::State& state) {
    auto& b = data();
    const auto probes = state.range(0) > 0 ? std::optional<std::int64_t>(state.range(0)) : std::nullopt;
    double found = 0;
    std::int64_t done = 0;
    for (auto _ : state) {
        std::vector<nd::array> queries;
        for (const auto& q : b.queries) {
            queries.push_back(nd::array::from_vector_with_shape(std::vector<float>(q), qen::shape{static_cast<std::int64_t>(q.size())}));
        }
        const auto results = wait(b.holder->search_vectors(std::move(queries), cluster_similarity::cosine, top, {}, probes));
        for (std::size_t i = 0; i < results.size(); ++i) {
            for (const auto row : results[i].indices.to_vector()) found += static_cast<double>(b.truth[i].count(row));
        }
        done += static_cast<std::int64_t>(results.size());
    }
    state.counters["recall_at_10"] = found / static_cast<double>(done * static_cast<std::int64_t>(top));
    state.counters["qps"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
// 0 = the default probe count.
BENCHMARK(clustered_holder)->Name("clustered/holder")->Arg(0)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void exact(benchmark::State& state) {
    auto& b = data();
    std::int64_t done = 0;
    for (auto _ : state) {
        for (const auto& q : b.queries) benchmark::DoNotOptimize(exact_scan(*b.column, q));
        done += static_cast<std::int64_t>(b.queries.size());
    }
    state.counters["qps"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(exact)->Name("clustered/baseline:exact_scan")->Arg(0)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    auto* background = new async::queue("B", static_cast<int>(std::max(4U, std::thread::hardware_concurrency())));
    async::initialize_main_queue(background);
    storage::platform::initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    storage::platform::teardown();
    delete background;
    async::release_main_queue();
    return 0;
}
