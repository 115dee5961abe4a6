// A cluster index over blocks and uncovered rows held in memory, behind the vector index
// interface: what the column's clustered holder hands the planner, and what its tests run on.
#pragma once

#include "index/clustered/cluster_search.hpp"
#include "index/vdb/index.hpp"

#include <memory>

namespace velari::impl {

class memory_cluster_index final : public vdb::index, public std::enable_shared_from_this<memory_cluster_index> {
public:
    // `tail` holds the rows from `tail_first_row` on that no block covers, row-major.
    memory_cluster_index(std::vector<cluster_block> blocks, std::vector<float> tail, std::int64_t tail_first_row,
                         int dimensions, cluster_metric metric);

    std::string serialize() const override;
    int dimensions() const override { return dimensions_; }
    void set_search_params(const qen::json& params) override;
    // Fails with vdb::invalid_operation for a query that is not `dimensions` float32 values.
    async::promise<velari_core::query_result> search_knn(const nd::array& query, int k,
                                                         const qen::index_mapping_t<long long>& filter) override;
    async::promise<std::vector<velari_core::query_result>> search_inverted_index(
        const std::vector<std::string>& texts) override;
    void add(const std::vector<std::int64_t>& rows) override;
    void remove(const std::vector<std::int64_t>& rows) override;

    // The same search on the calling thread.
    velari_core::query_result search_now(const nd::array& query, std::int64_t k,
                                         const qen::index_mapping_t<long long>& filter) const;

private:
    std::vector<cluster_block> blocks_;
    std::vector<float> tail_;
    std::int64_t tail_first_row_;
    int dimensions_;
    cluster_metric metric_;
};

}  // namespace velari::impl
