// The HNSW index: the vector index over one HNSW graph (read from stored bytes or mutable) or a
// partitioned graph, with its factories. Searches run on the background queue, a partitioned one
// as one task per partition merged in a continuation, so no queue worker ever waits for another
// task. Thread-safe: searches (and each partition task) hold the index's lock shared; add,
// remove, serialize and set_search_params hold it exclusively and run their work on the index's
// own threads.
#pragma once

#include "index/hnsw/hnsw.hpp"
#include "index/hnsw/mutable_hnsw.hpp"
#include "index/hnsw/partitioned.hpp"
#include "index/vdb/index.hpp"
#include "runtime/base/buffer.hpp"

#include <memory>
#include <shared_mutex>
#include <variant>
#include <vector>

namespace vdb {

class hnsw_index final : public index, public std::enable_shared_from_this<hnsw_index> {
public:
    struct private_tag {};
    explicit hnsw_index(private_tag) {}
    // Build the changed and new partitions of `changes` (see build_partitioned_hnsw_index).
    hnsw_index(std::vector<nd::array> arrays, std::vector<base::read_buffer> stored, const index_params& params,
               std::vector<impl::partition_metadata> partitions, int count, std::vector<impl::partition_update> changes);
    hnsw_index(const hnsw_index&) = delete;
    hnsw_index& operator=(const hnsw_index&) = delete;
    ~hnsw_index() override;

    // The graph bytes; a read-only single graph becomes mutable first. A partitioned graph that
    // still holds a read-only partition fails with "Hnsw will not have save index.".
    std::string serialize() const override;
    int dimensions() const override;
    // Read the integer "ef"; anything else is logged and ignored.
    void set_search_params(const qen::json& params) override;
    // The k nearest rows among `filter` (empty: all), nearest last; completes on the main queue
    // for a partitioned graph, on the worker otherwise. Needs an owning shared_ptr.
    async::promise<velari_core::query_result> search_knn(const nd::array& query, int k,
                                                         const qen::index_mapping_t<long long>& filter) override;
    async::promise<std::vector<velari_core::query_result>> search_inverted_index(
        const std::vector<std::string>& texts) override;
    // Insert rows (a single graph) or the rows of the build's changes (a partitioned graph).
    void add(const std::vector<std::int64_t>& rows) override;
    // Mark rows deleted (single graph), or the rows of the build's changes (partitioned graph).
    void remove(const std::vector<std::int64_t>& rows) override;
    void update_partition(const std::vector<std::int64_t>& rows) { remove(rows); }

    // The graph the index searches now (shared, so a caller may keep searching it directly).
    std::shared_ptr<impl::ihnsw<float>> graph() const;
    // 0 mutable, 1 read-only, 2 partitioned.
    std::size_t graph_kind() const;
    // The partition list as the index keeps it now (ends shrink on removal).
    std::vector<impl::partition_metadata> partition_list() const;

private:
    friend std::shared_ptr<index> load_hnsw_index(nd::array, base::read_buffer, int, int);
    friend std::shared_ptr<index> build_partitioned_hnsw_index(std::vector<nd::array>, std::vector<base::read_buffer>,
                                                                const index_params&, std::vector<impl::partition_metadata>,
                                                                int, std::vector<impl::partition_update>);
    struct partition_answer;

    void make_spaces_(const std::vector<nd::array>& arrays, std::size_t n, int distance);
    void make_mutable_() const;
    velari_core::query_result search_single_(const nd::array& query, int k,
                                              const std::shared_ptr<const qen::index_mapping_t<long long>>& allowed) const;
    partition_answer search_partition_(const nd::array& query, int k,
                                       const std::shared_ptr<const qen::index_mapping_t<long long>>& allowed,
                                       std::size_t i) const;
    void change_partitions_(const std::vector<std::int64_t>& rows, bool remove);

    using graph_variant = std::variant<std::shared_ptr<impl::mutable_hnsw<float>>, std::shared_ptr<impl::hnsw<float>>,
                                       std::shared_ptr<impl::partitioned_hnsw<float>>>;

    std::vector<std::unique_ptr<space<float>>> spaces_;
    std::vector<std::unique_ptr<data_source<float>>> sources_;
    int partition_count_ = 1;
    std::vector<impl::partition_metadata> partitions_;
    std::unique_ptr<space<float>> space_;
    std::unique_ptr<data_source<float>> source_;
    mutable graph_variant graph_;
    mutable std::shared_mutex lock_;
};

// A single-graph index over `vectors` from stored graph bytes (kind 0 only).
std::shared_ptr<index> load_hnsw_index(nd::array vectors, base::read_buffer bytes, int kind, int distance);

// A partitioned index: without changes, the first `count` stored partitions (arrays, bytes and
// list entries by position); with changes, the changed stored partitions and newly built ones.
std::shared_ptr<index> build_partitioned_hnsw_index(std::vector<nd::array> arrays, std::vector<base::read_buffer> stored,
                                                    const index_params& params,
                                                    std::vector<impl::partition_metadata> partitions, int count,
                                                    std::vector<impl::partition_update> changes);

}  // namespace vdb
