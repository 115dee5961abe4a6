// Search over clustered index blocks held in memory: the k-means centres of every block are
// scored against the query, the best clusters across all blocks are probed, their rows and the
// rows no block covers yet are scored, and the best k rows come back. Stored rows are unit
// vectors; the query and uncovered rows are normalised too, so every comparison is like with
// like under both metrics.
#pragma once

#include "views/index_holder.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velari::impl {

enum class cluster_metric {
    l2,      // squared Euclidean distance between unit vectors, smaller is better
    cosine,  // cosine similarity, larger is better
};

// One index block: its centres and, per cluster, the unit rows and their row positions.
struct cluster_block {
    std::vector<float> centroids;                   // clusters x dimensions
    std::vector<std::vector<float>> vectors;        // per cluster: rows x dimensions
    std::vector<std::vector<std::int64_t>> rows;    // per cluster: row position of each vector
};

struct cluster_hit {
    std::int64_t row;
    float score;
    bool operator==(const cluster_hit&) const = default;
};

// The scores and rows of hits, in their order, as a query result.
velari_core::query_result hits_to_result(const std::vector<cluster_hit>& hits);

// Clusters to probe for `centroids` centres in all and k rows wanted: min(52.4 ln N, N / 40),
// at least k, at most 1000; the quantized kind multiplies by floor((ln ln N - 2) x 10) when that
// is 2 or more. No centre gives 0. Counts are 64-bit, so huge k never wraps.
std::int64_t probe_count(std::int64_t centroids, std::int64_t k, bool quantized);

// Cluster `count` rows (row-major, `dimensions` each; their positions start at `first_row`) into
// one block: one cluster below 2000 rows, else max(200, count / 2000) clusters; rows normalised.
cluster_block build_cluster_block(const float* rows, std::int64_t count, int dimensions, std::int64_t first_row,
                                  std::optional<std::uint64_t> seed = std::nullopt,
                                  std::optional<int> clusters = std::nullopt);

// The best k rows for `query` in best-first order (ties by ascending row; NaN scores last).
// `tail` holds `tail_count` uncovered rows whose positions start at `tail_first_row`. Without
// `probes`, probe_count decides how many clusters are read. A negative k means every row. With
// `allowed`, only rows it accepts are returned.
std::vector<cluster_hit> cluster_search(const std::vector<cluster_block>& blocks, const float* tail,
                                        std::int64_t tail_count, std::int64_t tail_first_row, const float* query,
                                        int dimensions, std::int64_t k, cluster_metric metric,
                                        std::optional<std::int64_t> probes = std::nullopt,
                                        const std::function<bool(std::int64_t)>& allowed = {});

}  // namespace velari::impl
