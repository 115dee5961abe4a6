// Clustered vector search and BM25 text search over data that bench/index_compare.py writes,
// so that the script can set the results beside NumPy, faiss and SQLite on the very same data.
// Without VELARI_INDEX_BENCH_DATA a small generated set is used. Counters: recall@10 of the
// clustered search against the exact scan, and queries per second.
#include <benchmark/benchmark.h>

#include "index/clustered/cluster_search.hpp"
#include "index/text/bm25.hpp"
#include "text_corpus.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace velari::impl;

struct vector_data {
    int d = 0;
    std::int64_t n = 0;
    std::vector<float> rows;
    std::vector<float> queries;
    std::vector<std::vector<std::int64_t>> truth;  // exact top 10 of each query
    std::vector<cluster_block> blocks;
};

std::vector<float> read_floats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    std::vector<float> out(bytes / 4);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(bytes));
    return out;
}

using velari_bench::data_dir;
using velari_bench::read_lines;

vector_data& vectors() {
    static vector_data data = [] {
        vector_data v;
        if (const char* dir = data_dir()) {
            const auto meta = read_lines(std::string(dir) + "/vectors.meta");
            v.d = std::stoi(meta.at(0));
            v.rows = read_floats(std::string(dir) + "/vectors.f32");
            v.queries = read_floats(std::string(dir) + "/queries.f32");
        } else {
            v.d = 64;
            std::mt19937 engine(1);
            std::normal_distribution<float> normal;
            std::vector<float> centres(500 * 64);
            for (auto& x : centres) x = normal(engine);
            for (int part = 0; part < 2; ++part) {
                auto& out = part == 0 ? v.rows : v.queries;
                const int count = part == 0 ? 100000 : 200;
                for (int r = 0; r < count; ++r) {
                    const auto g = engine() % 500;
                    for (int j = 0; j < 64; ++j) out.push_back(centres[g * 64 + j] + 0.9F * normal(engine));
                }
            }
        }
        v.n = static_cast<std::int64_t>(v.rows.size()) / v.d;
        for (std::int64_t first = 0; first < v.n; first += 1000000) {
            const std::int64_t count = std::min<std::int64_t>(1000000, v.n - first);
            v.blocks.push_back(build_cluster_block(v.rows.data() + first * v.d, count, v.d, first, 1));
        }
        const auto q = static_cast<std::int64_t>(v.queries.size()) / v.d;
        for (std::int64_t i = 0; i < q; ++i) {
            std::vector<std::int64_t> top;
            for (const auto& hit : cluster_search({}, v.rows.data(), v.n, 0, v.queries.data() + i * v.d, v.d, 10,
                                                  cluster_metric::cosine)) {
                top.push_back(hit.row);
            }
            v.truth.push_back(top);
        }
        return v;
    }();
    return data;
}

void clustered_search(benchmark::State& state) {
    auto& v = vectors();
    const auto probes = state.range(0) > 0 ? std::optional<std::int64_t>(state.range(0)) : std::nullopt;
    const auto q = static_cast<std::int64_t>(v.truth.size());
    double found = 0;
    std::int64_t done = 0;
    for (auto _ : state) {
        for (std::int64_t i = 0; i < q; ++i) {
            const auto hits = cluster_search(v.blocks, nullptr, 0, v.n, v.queries.data() + i * v.d, v.d, 10,
                                             cluster_metric::cosine, probes);
            const std::set<std::int64_t> truth(v.truth[i].begin(), v.truth[i].end());
            for (const auto& h : hits) found += static_cast<double>(truth.count(h.row));
        }
        done += q;
    }
    state.counters["recall_at_10"] = found / static_cast<double>(done * 10);
    state.counters["qps"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
    std::int64_t clusters = 0;
    for (const auto& b : v.blocks) clusters += static_cast<std::int64_t>(b.vectors.size());
    state.counters["clusters"] = static_cast<double>(clusters);
}
// 0 = the default probe count.
BENCHMARK(clustered_search)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

struct text_data {
    memory_postings postings;
    std::vector<std::string> queries;
};

text_data& texts() {
    static text_data data = [] {
        text_data t;
        auto corpus = velari_bench::load_text_corpus();
        std::vector<std::optional<std::string>> docs(corpus.docs.begin(), corpus.docs.end());
        t.queries = std::move(corpus.queries);
        t.postings.add(docs);
        return t;
    }();
    return data;
}

// Write the top 10 rows of every text query, one line each, for the ranking comparison.
void dump_bm25_rankings(const text_data& t) {
    const char* dir = data_dir();
    if (dir == nullptr) return;
    std::ofstream out(std::string(dir) + "/bm25_top10.txt");
    for (const auto& q : t.queries) {
        for (const auto& [row, score] : bm25_score_now(t.postings.records(q), 10)) out << row << ' ';
        out << '\n';
    }
}

void bm25_search(benchmark::State& state) {
    auto& t = texts();
    static const bool dumped = (dump_bm25_rankings(t), true);
    (void)dumped;
    std::int64_t done = 0;
    for (auto _ : state) {
        for (const auto& q : t.queries) {
            benchmark::DoNotOptimize(bm25_score_now(t.postings.records(q), 10));
        }
        done += static_cast<std::int64_t>(t.queries.size());
    }
    state.counters["qps"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}
BENCHMARK(bm25_search)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
