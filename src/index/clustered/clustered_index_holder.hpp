// The clustered index of an embedding column: each block partitions up to 1,000,000 rows by
// k-means (cosine, rows stored as unit vectors, or as sign codes of their residual to the centroid
// in the quantized kind), kept in data files named by the block's log operation. A search probes
// the clusters whose centroids lie nearest to the query across all blocks, scores the rows no
// block covers yet exactly, and maps its hits to the column's current rows through the row-id map.
#pragma once

#include "index/clustered/cluster_store.hpp"
#include "index/holder/index_holder.hpp"

#include <functional>

namespace velari::impl {

// How one search is asked for: the similarity, k and the query vectors.
enum class cluster_similarity { cosine, l2, mmr };

class clustered_index_holder final : public index_holder {
public:
    static constexpr std::uint64_t block_rows = 1000000;

    // `cache_bound`: bytes of loaded block data kept between searches.
    clustered_index_holder(std::weak_ptr<indexed_column> column, velari_core::embedding_index_type::type kind,
                           std::uint64_t cache_bound = cluster_store::default_bound());

    std::vector<velari_core::index_type> index_types() const override;
    // "COSINE_SIMILARITY" and "MMR_SIMILARITY" descending, "L2_NORM" ascending, over this
    // column, once a block exists.
    bool can_serve(const velari_core::order_request& request) const override;
    bool can_search_text() const override { return false; }
    bool can_search_texts() const override { return false; }
    // One result per query vector, in query order.
    async::promise<std::vector<velari_core::query_result>> search(
        const velari_core::order_request& request, const velari_core::references_map& references,
        const qen::index_mapping_t<long long>& filter) override;
    async::promise<std::vector<velari_core::query_result>> search_text(const std::string& text,
                                                                       std::int64_t limit) override;
    async::promise<std::vector<velari_core::query_result>> search_texts(const std::vector<std::string>& texts,
                                                                        std::int64_t limit) override;
    std::uint64_t rows_per_block() const override { return block_rows; }
    // Cluster the rows (float32, one vector per row) and write the block's files.
    async::promise<std::unique_ptr<add_indexed_block_base>> build_block(const block_range_t& range,
                                                                        nd::array rows) override;

    // The search behind `search`, for queries already taken from a request: the k best rows of
    // each query among the filter's positions (the empty mapping admits every row). `probes`
    // overrides how many clusters are read.
    async::promise<std::vector<velari_core::query_result>> search_vectors(
        std::vector<nd::array> queries, cluster_similarity similarity, std::int64_t k,
        const qen::index_mapping_t<long long>& filter, std::optional<std::int64_t> probes = std::nullopt);

    velari_core::embedding_index_type::type kind() const noexcept { return kind_; }
    // How many blocks were read from storage so far (a loaded block is kept until detached).
    std::uint64_t block_loads() const noexcept { return store_.loads(); }

protected:
    std::shared_ptr<const void> block_payload(const add_indexed_block_base& operation) const override;

private:
    velari_core::embedding_index_type::type kind_;
    cluster_store store_;
};

// Clusters a block of n rows is split into: 1 below 2000 rows, else max(200, n / 2000).
std::int32_t block_cluster_count(std::int64_t rows);

}  // namespace velari::impl
