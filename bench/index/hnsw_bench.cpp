// HNSW graphs against hnswlib, both built and searched on the same clustered float32 data with the
// same thread counts: 200,000 x 128 (L2) and 100,000 x 768 (cosine), 1,000 queries, exact top-10
// from the engine's kernels. For each side the smallest ef reaching recall@10 >= 0.95 is found by
// a sweep from 10 to 400, and queries per second at that ef are measured with 1 and 32 querying
// threads (the engine's through its graph search and through search_knn). bench/ratios.py prints
// time ratios against hnswlib: below 1 is faster (build time, time per query). Also printed,
// without a goal: filtered search at 1 % and 10 % selectivity against a brute-force scan of the
// allowed rows, recall after 30 % of the rows are marked deleted, and opening a stored graph
// against reading its bytes. VELARI_HNSW_BENCH_SCALE (default 1) scales the row counts down.
#include <benchmark/benchmark.h>
#include <hnswlib/hnswlib.h>

#include "index/hnsw/hnsw.hpp"
#include "index/hnsw/hnsw_index.hpp"
#include "index/hnsw/mutable_hnsw.hpp"
#include "nd/impl/dense_array.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/async/std_future.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr std::size_t query_count = 1000;
constexpr std::size_t build_threads = 32;
constexpr int efs[] = {10, 16, 24, 32, 48, 64, 96, 128, 192, 256, 320, 400};

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::size_t scaled(std::size_t n) {
    const char* s = std::getenv("VELARI_HNSW_BENCH_SCALE");
    const double f = s ? std::atof(s) : 1.0;
    return std::max<std::size_t>(1000, static_cast<std::size_t>(static_cast<double>(n) * (f > 0 ? f : 1.0)));
}

std::vector<float> clustered(std::size_t n, std::size_t d, unsigned seed) {
    std::mt19937 centres_rng(7);
    std::normal_distribution<float> unit(0.0F, 1.0F);
    std::vector<float> centres(1000 * d);
    for (auto& x : centres) x = unit(centres_rng);
    std::mt19937 rng(seed);
    std::normal_distribution<float> spread(0.0F, 1.0F);
    std::vector<float> out(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = rng() % 1000;
        for (std::size_t j = 0; j < d; ++j) out[i * d + j] = centres[c * d + j] + spread(rng);
    }
    return out;
}

template <class F>
void parallel_for(std::size_t n, std::size_t threads, F f) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < n;) f(i);
        });
    }
    for (auto& t : pool) t.join();
}

// The engine's distance for a code, nearer is smaller.
float exact_distance(int code, const float* a, const float* b, int d) {
    const float raw = vdb::impl::kernel_for(code, d)(a, b, d);
    return code == vdb::inner_product_distance ? 1.0F - raw : raw;
}

struct side_result {
    double build_seconds = 0;
    int ef = 0;
    double recall = 0;
};

struct dataset {
    const char* name;
    int code;
    std::size_t n;
    std::size_t d;
    std::vector<float> rows;
    std::vector<float> normalised;  // hnswlib's cosine: unit rows under inner product
    std::vector<float> queries;
    std::vector<float> normalised_queries;
    std::vector<std::vector<long long>> truth;
    std::unique_ptr<vdb::space<float>> space;
    std::unique_ptr<vdb::data_source<float>> source;
    std::unique_ptr<vdb::impl::mutable_hnsw<float>> graph;
    std::string bytes;
    std::shared_ptr<vdb::index> index;
    std::unique_ptr<hnswlib::SpaceInterface<float>> peer_space;
    std::unique_ptr<hnswlib::HierarchicalNSW<float>> peer;
    side_result engine;
    side_result baseline;

    const float* query(std::size_t q) const { return queries.data() + q * d; }
    const float* peer_query(std::size_t q) const {
        return (code == vdb::cosine_similarity_distance ? normalised_queries.data() : queries.data()) + q * d;
    }
};

std::vector<long long> exact_top(const dataset& s, const float* q, std::size_t k, const std::vector<std::uint8_t>* allowed) {
    std::vector<std::pair<float, long long>> best;
    for (std::size_t i = 0; i < s.n; ++i) {
        if (allowed && !(*allowed)[i]) continue;
        const float dist = exact_distance(s.code, q, s.rows.data() + i * s.d, static_cast<int>(s.d));
        if (best.size() < k) {
            best.emplace_back(dist, static_cast<long long>(i));
            std::push_heap(best.begin(), best.end());
        } else if (dist < best.front().first) {
            std::pop_heap(best.begin(), best.end());
            best.back() = {dist, static_cast<long long>(i)};
            std::push_heap(best.begin(), best.end());
        }
    }
    std::sort_heap(best.begin(), best.end());
    std::vector<long long> out;
    for (const auto& p : best) out.push_back(p.second);
    return out;
}

double recall_of(const std::vector<std::vector<long long>>& found, const std::vector<std::vector<long long>>& truth) {
    std::size_t hits = 0;
    std::size_t total = 0;
    for (std::size_t q = 0; q < truth.size(); ++q) {
        const std::set<long long> t(truth[q].begin(), truth[q].end());
        for (const long long label : found[q]) hits += t.count(label);
        total += truth[q].size();
    }
    return total == 0 ? 1.0 : static_cast<double>(hits) / static_cast<double>(total);
}

std::vector<long long> engine_search(const dataset& s, std::size_t q, const vdb::filter_function* filter = nullptr) {
    auto r = s.graph->search(s.query(q), 10, filter);
    std::vector<long long> out;
    while (!r.empty()) {
        out.push_back(r.top().second);
        r.pop();
    }
    return out;
}

std::vector<long long> peer_search(const dataset& s, std::size_t q) {
    auto r = s.peer->searchKnn(s.peer_query(q), 10);
    std::vector<long long> out;
    while (!r.empty()) {
        out.push_back(static_cast<long long>(r.top().second));
        r.pop();
    }
    return out;
}

template <class Search>
double sweep_recall(const dataset& s, Search search) {
    std::vector<std::vector<long long>> found(query_count);
    parallel_for(query_count, build_threads, [&](std::size_t q) { found[q] = search(q); });
    return recall_of(found, s.truth);
}

dataset& prepare(const char* name, int code, std::size_t n, std::size_t d) {
    static std::map<std::string, std::unique_ptr<dataset>> all;
    auto& slot = all[name];
    if (slot) return *slot;
    slot = std::make_unique<dataset>();
    dataset& s = *slot;
    s.name = name;
    s.code = code;
    s.n = n;
    s.d = d;
    s.rows = clustered(n, d, 1);
    s.queries = clustered(query_count, d, 2);
    if (code == vdb::cosine_similarity_distance) {
        s.normalised = s.rows;
        s.normalised_queries = s.queries;
        for (auto* v : {&s.normalised, &s.normalised_queries}) {
            for (std::size_t i = 0; i < v->size() / d; ++i) {
                float norm = 0;
                for (std::size_t j = 0; j < d; ++j) norm += (*v)[i * d + j] * (*v)[i * d + j];
                norm = std::sqrt(norm);
                for (std::size_t j = 0; j < d; ++j) (*v)[i * d + j] /= norm;
            }
        }
    }
    s.truth.resize(query_count);
    parallel_for(query_count, build_threads, [&](std::size_t q) { s.truth[q] = exact_top(s, s.query(q), 10, nullptr); });

    // The engine: the graph built on 32 threads.
    s.space = vdb::make_space(code, static_cast<int>(d));
    // One array shared by the graph's source and the index (arrays share their bytes).
    const nd::array shared_rows = nd::array::from_vector_with_shape(std::vector<float>(s.rows),
                                                            qen::shape{static_cast<std::int64_t>(n), static_cast<std::int64_t>(d)});
    s.source = vdb::impl::make_nd_array_data_source(shared_rows);
    {
        std::ostringstream quiet;
        auto* old = std::cout.rdbuf(quiet.rdbuf());
        const auto start = clock_type::now();
        s.graph = std::make_unique<vdb::impl::mutable_hnsw<float>>(*s.space, *s.source, n, 16, 200, build_threads);
        s.graph->build(n);
        s.engine.build_seconds = seconds_since(start);
        std::cout.rdbuf(old);
    }
    // The peer: addPoint from 32 threads.
    {
        const auto start = clock_type::now();
        if (code == vdb::cosine_similarity_distance) {
            s.peer_space = std::make_unique<hnswlib::InnerProductSpace>(d);
        } else {
            s.peer_space = std::make_unique<hnswlib::L2Space>(d);
        }
        s.peer = std::make_unique<hnswlib::HierarchicalNSW<float>>(s.peer_space.get(), n, 16, 200);
        const float* base = code == vdb::cosine_similarity_distance ? s.normalised.data() : s.rows.data();
        parallel_for(n, build_threads, [&](std::size_t i) { s.peer->addPoint(base + i * d, i); });
        s.baseline.build_seconds = seconds_since(start);
        std::vector<float>().swap(s.normalised);  // the peer keeps its own copy
    }
    // The smallest ef of each side that reaches recall@10 >= 0.95.
    for (const int ef : efs) {
        s.graph->set_ef(static_cast<std::uint64_t>(ef));
        s.engine.recall = sweep_recall(s, [&](std::size_t q) { return engine_search(s, q); });
        s.engine.ef = ef;
        std::printf("%s engine ef %d recall %.4f\n", name, ef, s.engine.recall);
        if (s.engine.recall >= 0.95) break;
    }
    s.graph->set_ef(static_cast<std::uint64_t>(s.engine.ef));
    for (const int ef : efs) {
        s.peer->setEf(static_cast<std::size_t>(ef));
        s.baseline.recall = sweep_recall(s, [&](std::size_t q) { return peer_search(s, q); });
        s.baseline.ef = ef;
        std::printf("%s hnswlib ef %d recall %.4f\n", name, ef, s.baseline.recall);
        if (s.baseline.recall >= 0.95) break;
    }
    s.peer->setEf(static_cast<std::size_t>(s.baseline.ef));
    std::ostringstream out;
    s.graph->save(out);
    s.bytes = std::move(out).str();
    s.index = vdb::load_hnsw_index(shared_rows, base::read_buffer::from_string(s.bytes), 0, code);
    s.index->set_search_params(qen::json::parse("{\"ef\": " + std::to_string(s.engine.ef) + "}"));
    std::fflush(stdout);
    return s;
}

dataset& l2() { return prepare("l2_200k_128", vdb::l2_norm, scaled(200000), 128); }
dataset& cosine() { return prepare("cosine_100k_768", vdb::cosine_similarity_distance, scaled(100000), 768); }

void report(benchmark::State& state, const side_result& side) {
    state.counters["ef"] = side.ef;
    state.counters["recall"] = side.recall;
}

// Queries per pass: every query once per querying thread's share, repeated to last long enough.
template <class Search>
void time_queries(benchmark::State& state, std::size_t threads, Search search) {
    const std::size_t total = query_count * (threads == 1 ? 2 : 20);
    for (auto _ : state) {
        const auto start = clock_type::now();
        parallel_for(total, threads, [&](std::size_t i) { benchmark::DoNotOptimize(search(i % query_count)); });
        state.SetIterationTime(seconds_since(start) / static_cast<double>(total));
    }
    state.counters["qps"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void register_all(const char* group, dataset& (*data)()) {
    const std::string g = group;
    benchmark::RegisterBenchmark((g + "_build/baseline:hnswlib").c_str(), [data](benchmark::State& state) {
        for (auto _ : state) state.SetIterationTime(data().baseline.build_seconds);
        report(state, data().baseline);
    })->UseManualTime()->Iterations(1);
    benchmark::RegisterBenchmark((g + "_build/velari").c_str(), [data](benchmark::State& state) {
        for (auto _ : state) state.SetIterationTime(data().engine.build_seconds);
        report(state, data().engine);
    })->UseManualTime()->Iterations(1);
    for (const std::size_t threads : {std::size_t{1}, build_threads}) {
        const std::string t = g + "_query_t" + std::to_string(threads);
        benchmark::RegisterBenchmark((t + "/baseline:hnswlib").c_str(), [data, threads](benchmark::State& state) {
            dataset& s = data();
            time_queries(state, threads, [&](std::size_t q) { return s.peer->searchKnn(s.peer_query(q), 10).size(); });
            report(state, s.baseline);
        })->UseManualTime()->Iterations(5);
        benchmark::RegisterBenchmark((t + "/velari_graph").c_str(), [data, threads](benchmark::State& state) {
            dataset& s = data();
            time_queries(state, threads, [&](std::size_t q) { return s.graph->search(s.query(q), 10, nullptr).size(); });
            report(state, s.engine);
        })->UseManualTime()->Iterations(5);
        benchmark::RegisterBenchmark((t + "/velari_search_knn").c_str(), [data, threads](benchmark::State& state) {
            dataset& s = data();
            std::vector<nd::array> arrays;
            for (std::size_t q = 0; q < query_count; ++q) {
                arrays.push_back(nd::array::from_vector_with_shape(std::vector<float>(s.query(q), s.query(q) + s.d),
                                                                   qen::shape{static_cast<std::int64_t>(s.d)}));
            }
            const qen::index_mapping_t<long long> all;
            time_queries(state, threads, [&](std::size_t q) {
                return async::to_std_future(s.index->search_knn(arrays[q], 10, all)).get().indices.size();
            });
            report(state, s.engine);
        })->UseManualTime()->Iterations(5);
    }
}

// Printed without a goal.
void print_extras(dataset& s) {
    const std::size_t threads = build_threads;
    for (const double selectivity : {0.01, 0.1}) {
        std::vector<std::uint8_t> allowed(s.n, 0);
        std::vector<long long> rows;
        std::mt19937 rng(3);
        for (std::size_t i = 0; i < s.n; ++i) {
            if (std::uniform_real_distribution<double>(0, 1)(rng) < selectivity) {
                allowed[i] = 1;
                rows.push_back(static_cast<long long>(i));
            }
        }
        std::vector<std::vector<long long>> truth(query_count);
        auto start = clock_type::now();
        parallel_for(query_count, threads, [&](std::size_t q) { truth[q] = exact_top(s, s.query(q), 10, &allowed); });
        const double brute = seconds_since(start);
        std::vector<std::vector<long long>> found(query_count);
        start = clock_type::now();
        parallel_for(query_count, threads, [&](std::size_t q) {
            const vdb::pre_conditional_filter filter(qen::index_mapping_t<long long>::make_list(rows));
            found[q] = engine_search(s, q, &filter);
        });
        const double graph = seconds_since(start);
        std::printf("%s filtered %.0f%%: graph %.1f qps recall %.4f, brute force %.1f qps (%d threads)\n", s.name,
                    selectivity * 100, query_count / graph, recall_of(found, truth), query_count / brute,
                    static_cast<int>(threads));
    }
    {
        vdb::impl::mutable_hnsw<float> copy(*s.space, *s.source, base::read_buffer::from_string(s.bytes));
        copy.set_ef(static_cast<std::uint64_t>(s.engine.ef));
        std::vector<std::int64_t> removed;
        std::vector<std::uint8_t> allowed(s.n, 1);
        for (std::size_t i = 0; i < s.n; ++i) {
            if (i % 10 < 3) {
                removed.push_back(static_cast<std::int64_t>(i));
                allowed[i] = 0;
            }
        }
        std::ostringstream quiet;
        auto* old = std::cout.rdbuf(quiet.rdbuf());
        copy.remove_points(removed);
        std::cout.rdbuf(old);
        std::vector<std::vector<long long>> truth(query_count);
        std::vector<std::vector<long long>> found(query_count);
        parallel_for(query_count, threads, [&](std::size_t q) {
            truth[q] = exact_top(s, s.query(q), 10, &allowed);
            auto r = copy.search(s.query(q), 10, nullptr);
            while (!r.empty()) {
                found[q].push_back(r.top().second);
                r.pop();
            }
        });
        std::printf("%s recall after 30%% deleted at ef %d: %.4f\n", s.name, s.engine.ef, recall_of(found, truth));
    }
    {
        const auto start = clock_type::now();
        std::string copy_of_bytes(s.bytes);
        benchmark::DoNotOptimize(copy_of_bytes.data());
        const double read = seconds_since(start);
        const auto open_start = clock_type::now();
        const vdb::impl::hnsw<float> opened(*s.space, *s.source, base::read_buffer::from_string(std::move(copy_of_bytes)), s.n);
        const double open = seconds_since(open_start);
        std::printf("%s opening a stored graph of %zu bytes: %.2f ms (copying its bytes: %.2f ms)\n", s.name, s.bytes.size(),
                    open * 1e3, read * 1e3);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    auto* background = new async::queue("B", static_cast<int>(build_threads));
    async::initialize_main_queue(background);
    benchmark::Initialize(&argc, argv);
    register_all("l2", &l2);
    register_all("cosine", &cosine);
    benchmark::RunSpecifiedBenchmarks();
    print_extras(l2());
    print_extras(cosine());
    benchmark::Shutdown();
    delete background;
    async::release_main_queue();
    return 0;
}
