// The per-query search of a clustered index over its loaded blocks: rank every block's centroids
// against the query together, scan the rows of the nearest clusters and the rows no block covers
// yet on the background queue, then map the best candidates to the column's current rows (rows
// deleted since their block was built, and rows the filter does not admit, are dropped) and, for
// MMR and the quantized kind, rank the survivors again on the column's stored vectors. Every
// comparison is between unit vectors, as the blocks store them: L2 scores are squared distances
// between the normalised query and normalised rows.
#pragma once

#include "index/clustered/cluster_store.hpp"
#include "views/index_holder.hpp"

#include <optional>

namespace velari::impl {

class clustered_index_holder;
enum class cluster_similarity;

struct probe_request {
    std::int32_t dimensions = 0;
    cluster_similarity similarity{};
    bool quantized = false;
    std::int64_t k = 0;
    std::optional<std::int64_t> probes;
    // Sorted positions the answer may hold; null admits every row.
    std::shared_ptr<const std::vector<std::int64_t>> filter;
    std::int64_t row_count = 0;
    // Rows from here to row_count belong to no block; `tail` holds their values.
    std::int64_t covered_end = 0;
    // Rows of the blocks deleted since they were built.
    std::int64_t deleted = 0;
    std::vector<std::vector<float>> queries;
    std::shared_ptr<const block_list> blocks;
    loaded_blocks loaded;
    nd::array tail;
};

// Candidates gathered per query before rows are resolved: the cut, with 64-bit counts. With a
// filter of F positions over R rows the cut grows by ceil(min(R / F, sqrt R)), as filtered rows
// drop out only after the scan; it never exceeds R.
std::int64_t candidate_count(std::int64_t limit, std::int64_t filter_size, std::int64_t rows);

// One result per query of the request, in query order.
async::promise<std::vector<velari_core::query_result>> probe_and_rank(std::shared_ptr<clustered_index_holder> holder,
                                                                      std::shared_ptr<const probe_request> request);

}  // namespace velari::impl
