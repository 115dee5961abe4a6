// Shared pieces of the HNSW tests: seeded clustered vectors, a brute-force oracle over the shared
// kernels, and graphs built over an owned array.
#pragma once

#include "index/hnsw/mutable_hnsw.hpp"
#include "index/vdb/distance.hpp"
#include "nd/impl/dense_array.hpp"

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace velari_test {

// n vectors of d floats around `clusters` centres, seeded.
inline std::vector<float> clustered(std::size_t n, std::size_t d, std::size_t clusters, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> centre(0.0F, 1.0F);
    std::normal_distribution<float> spread(0.0F, 0.15F);
    std::vector<float> centres(clusters * d);
    for (auto& x : centres) x = centre(rng);
    std::vector<float> out(n * d);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t c = rng() % clusters;
        for (std::size_t j = 0; j < d; ++j) out[i * d + j] = centres[c * d + j] + spread(rng);
    }
    return out;
}

inline nd::array as_array(const std::vector<float>& values, std::size_t d) {
    return nd::array::from_vector_with_shape(std::vector<float>(values), qen::shape{static_cast<std::int64_t>(values.size() / d),
                                                                                    static_cast<std::int64_t>(d)});
}

// The graph's notion of distance for a code, from the shared kernels: inner product is 1 - dot.
inline float oracle_distance(int code, const float* a, const float* b, int d) {
    const float raw = vdb::impl::kernel_for(code, d)(a, b, d);
    return code == vdb::inner_product_distance ? 1.0F - raw : raw;
}

// The k nearest of rows `allowed(i)`, nearest first, ties by the smaller row.
template <class Allowed>
std::vector<std::pair<float, long long>> brute_force(int code, const std::vector<float>& data, std::size_t d,
                                                     const float* q, std::size_t k, Allowed allowed) {
    std::vector<std::pair<float, long long>> all;
    for (std::size_t i = 0; i < data.size() / d; ++i) {
        if (allowed(static_cast<long long>(i))) {
            all.emplace_back(oracle_distance(code, q, data.data() + i * d, static_cast<int>(d)), static_cast<long long>(i));
        }
    }
    std::sort(all.begin(), all.end());
    all.resize(std::min(all.size(), k));
    return all;
}

inline std::vector<std::pair<float, long long>> brute_force(int code, const std::vector<float>& data, std::size_t d,
                                                            const float* q, std::size_t k) {
    return brute_force(code, data, d, q, k, [](long long) { return true; });
}

// Drain a search answer nearest first.
inline std::vector<std::pair<float, long long>> nearest_first(vdb::impl::search_result r) {
    std::vector<std::pair<float, long long>> out;
    while (!r.empty()) {
        out.push_back(r.top());
        r.pop();
    }
    std::reverse(out.begin(), out.end());
    return out;
}

inline std::vector<long long> labels_of(const std::vector<std::pair<float, long long>>& pairs) {
    std::vector<long long> out;
    for (const auto& p : pairs) out.push_back(p.second);
    return out;
}

// A graph with its space and source, built over `data`.
struct built_graph {
    std::unique_ptr<vdb::space<float>> space;
    std::unique_ptr<vdb::data_source<float>> source;
    std::unique_ptr<vdb::impl::mutable_hnsw<float>> graph;

    built_graph(const std::vector<float>& data, std::size_t d, int code, std::size_t m = 16, std::size_t ef_construction = 200,
                std::size_t threads = 4, std::size_t rows = SIZE_MAX) {
        space = vdb::make_space(code, static_cast<int>(d));
        source = vdb::impl::make_nd_array_data_source(as_array(data, d));
        const std::size_t n = data.size() / d;
        graph = std::make_unique<vdb::impl::mutable_hnsw<float>>(*space, *source, n, m, ef_construction, threads);
        const std::size_t inserted = std::min(rows, n);
        std::ostringstream ignore;
        auto* old = std::cout.rdbuf(ignore.rdbuf());
        try {
            graph->build(inserted);
        } catch (...) {
            std::cout.rdbuf(old);
            throw;
        }
        std::cout.rdbuf(old);
    }

    std::string bytes() const {
        std::ostringstream out;
        graph->save(out);
        return std::move(out).str();
    }
};

}  // namespace velari_test
