#include "index/clustered/cluster_search.hpp"

#include "index/vdb/distance.hpp"
#include "index/vdb/index.hpp"
#include "index/vdb/kmeans.hpp"
#include "nd/impl/dense_array.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <queue>
#include <tuple>

namespace velari::impl {
namespace {

std::vector<float> unit(const float* v, int d) {
    std::vector<float> out(v, v + d);
    float squares = 0;
    for (const float x : out) squares += x * x;
    if (squares > 0) {
        const float norm = std::sqrt(squares);
        for (float& x : out) x /= norm;
    }
    return out;
}

// A score where larger is better, NaN below everything, so that orderings stay strict.
float goodness(float score, cluster_metric metric) {
    if (std::isnan(score)) {
        return -std::numeric_limits<float>::infinity();
    }
    return metric == cluster_metric::cosine ? score : -score;
}

struct scorer {
    vdb::distance_fn kernel;
    cluster_metric metric;
    int d;
    float operator()(const float* a, const float* b) const { return kernel(a, b, d); }
};

bool better(const cluster_hit& x, const cluster_hit& y, cluster_metric metric) {
    const float gx = goodness(x.score, metric);
    const float gy = goodness(y.score, metric);
    if (gx != gy) return gx > gy;
    return x.row < y.row;
}

// Keeps the best k hits seen.
class top_k {
public:
    top_k(std::int64_t k, cluster_metric metric)
        : k_(k), metric_(metric), heap_([metric](const cluster_hit& x, const cluster_hit& y) { return better(x, y, metric); }) {}

    void offer(std::int64_t row, float score) {
        // Most rows lose to the worst kept one: reject them on one comparison.
        const float g = goodness(score, metric_);
        if (full_ && g < worst_) {
            return;
        }
        const cluster_hit hit{row, score};
        if (!full_) {
            heap_.push(hit);
            full_ = k_ >= 0 && static_cast<std::int64_t>(heap_.size()) >= k_;
        } else if (k_ > 0 && better(hit, heap_.top(), metric_)) {
            heap_.pop();
            heap_.push(hit);
        } else {
            return;
        }
        if (full_ && !heap_.empty()) {
            worst_ = goodness(heap_.top().score, metric_);
        }
    }

    std::vector<cluster_hit> take() {
        std::vector<cluster_hit> out;
        out.reserve(heap_.size());
        while (!heap_.empty()) {
            out.push_back(heap_.top());
            heap_.pop();
        }
        std::reverse(out.begin(), out.end());
        return out;
    }

private:
    std::int64_t k_;
    cluster_metric metric_;
    bool full_ = k_ == 0;
    float worst_ = std::numeric_limits<float>::infinity();
    // The worst kept hit on top.
    std::priority_queue<cluster_hit, std::vector<cluster_hit>, std::function<bool(const cluster_hit&, const cluster_hit&)>> heap_;
};

}  // namespace

velari_core::query_result hits_to_result(const std::vector<cluster_hit>& hits) {
    std::vector<float> scores;
    std::vector<long long> rows;
    scores.reserve(hits.size());
    rows.reserve(hits.size());
    for (const auto& hit : hits) {
        scores.push_back(hit.score);
        rows.push_back(hit.row);
    }
    return vdb::make_query_result(std::move(scores), std::move(rows));
}

std::int64_t probe_count(std::int64_t centroids, std::int64_t k, bool quantized) {
    if (centroids <= 0) {
        return 0;
    }
    const double n = static_cast<double>(centroids);
    const auto a = static_cast<std::int64_t>(52.4 * std::log(n));
    const std::int64_t b = centroids / 40;
    std::int64_t p = std::min(std::min(a, b) < k ? k : std::min(a, b), std::int64_t(1000));
    p = std::max<std::int64_t>(p, 0);
    if (quantized && centroids > 2) {
        const double f = std::floor((std::log(std::log(n)) - 2.0) * 10.0);
        if (f >= 2) {
            p *= static_cast<std::int64_t>(f);
        }
    }
    return p;
}

cluster_block build_cluster_block(const float* rows, std::int64_t count, int dimensions, std::int64_t first_row,
                                  std::optional<std::uint64_t> seed, std::optional<int> clusters) {
    const int k = clusters ? *clusters : count < 2000 ? 1 : static_cast<int>(std::max<std::int64_t>(200, count / 2000));
    std::vector<float> values(rows, rows + count * dimensions);
    auto result = vdb::kmeans_clustering::cluster_now(
        nd::array::from_vector_with_shape(std::move(values), qen::shape{count, dimensions}), k, 10,
        vdb::cosine_similarity_distance, seed);
    const auto* unit_rows = reinterpret_cast<const float*>(result.vectors.data().data());
    const auto* centres = reinterpret_cast<const float*>(result.centroids.data().data());
    cluster_block block;
    // Clusters that received no row are dropped, so every centre stands for stored rows.
    std::vector<std::int64_t> sizes(static_cast<std::size_t>(k), 0);
    for (const auto c : result.assignments) ++sizes[static_cast<std::size_t>(c)];
    std::vector<std::int64_t> slot(static_cast<std::size_t>(k), -1);
    for (int c = 0; c < k; ++c) {
        if (sizes[static_cast<std::size_t>(c)] == 0) continue;
        slot[static_cast<std::size_t>(c)] = static_cast<std::int64_t>(block.vectors.size());
        block.centroids.insert(block.centroids.end(), centres + c * dimensions, centres + (c + 1) * dimensions);
        block.vectors.emplace_back();
        block.rows.emplace_back();
    }
    for (std::int64_t r = 0; r < count; ++r) {
        const auto s = static_cast<std::size_t>(slot[static_cast<std::size_t>(result.assignments[static_cast<std::size_t>(r)])]);
        block.vectors[s].insert(block.vectors[s].end(), unit_rows + r * dimensions, unit_rows + (r + 1) * dimensions);
        block.rows[s].push_back(first_row + r);
    }
    return block;
}

std::vector<cluster_hit> cluster_search(const std::vector<cluster_block>& blocks, const float* tail,
                                        std::int64_t tail_count, std::int64_t tail_first_row, const float* query,
                                        int d, std::int64_t k, cluster_metric metric,
                                        std::optional<std::int64_t> probes,
                                        const std::function<bool(std::int64_t)>& allowed) {
    const scorer score{metric == cluster_metric::cosine ? vdb::impl::cosine_similarity(d) : vdb::impl::l2_sqr(d),
                       metric, d};
    const std::vector<float> q = unit(query, d);

    // Centres of all blocks in one ranking: the best clusters of the column, not of each block.
    std::vector<std::tuple<float, std::size_t, std::size_t>> centres;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const std::size_t count = blocks[b].vectors.size();
        for (std::size_t c = 0; c < count; ++c) {
            const float s = score(q.data(), blocks[b].centroids.data() + c * static_cast<std::size_t>(d));
            centres.emplace_back(goodness(s, metric), b, c);
        }
    }
    const auto total = static_cast<std::int64_t>(centres.size());
    // Without a limit every cluster is read.
    const std::int64_t wanted = probes ? *probes : k < 0 ? total : probe_count(total, k, false);
    const std::int64_t p = std::clamp<std::int64_t>(wanted, 0, total);
    std::partial_sort(centres.begin(), centres.begin() + p, centres.end(), [](const auto& x, const auto& y) {
        if (std::get<0>(x) != std::get<0>(y)) return std::get<0>(x) > std::get<0>(y);
        return std::make_pair(std::get<1>(x), std::get<2>(x)) < std::make_pair(std::get<1>(y), std::get<2>(y));
    });

    top_k best(k, metric);
    for (std::int64_t i = 0; i < p; ++i) {
        const auto& [g, b, c] = centres[static_cast<std::size_t>(i)];
        const auto& vectors = blocks[b].vectors[c];
        const auto& rows = blocks[b].rows[c];
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (allowed && !allowed(rows[r])) continue;
            best.offer(rows[r], score(q.data(), vectors.data() + r * static_cast<std::size_t>(d)));
        }
    }
    for (std::int64_t r = 0; r < tail_count; ++r) {
        if (allowed && !allowed(tail_first_row + r)) continue;
        const std::vector<float> row = unit(tail + r * d, d);
        best.offer(tail_first_row + r, score(q.data(), row.data()));
    }
    return best.take();
}

}  // namespace velari::impl
