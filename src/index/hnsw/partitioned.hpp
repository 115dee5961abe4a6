// The partitioned HNSW graph: independent graphs over contiguous ranges of global labels,
// searched one after another on the calling thread and merged into one answer with global
// labels. Its index searches the partitions in parallel instead (hnsw_index.cpp).
#pragma once

#include "index/hnsw/graph.hpp"

#include <memory>
#include <string>
#include <vector>

namespace vdb::impl {

// One partition of a partitioned index: its name and global label range [start, end).
struct partition_metadata {
    std::string name;
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// A partition changed or created by an index build. A caller gives `name` and `rows` (the
// dataset rows of the change); the build fills `graph`, `start` and `end`.
struct partition_update {
    std::shared_ptr<ihnsw<float>> graph;
    std::string name;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::vector<std::int64_t> rows;
};

// Merge one partition's answer into a bounded max-heap of at most k pairs, its labels moved by
// `offset`; equal distances drop the greater global label first.
void merge_partition(std::vector<std::pair<float, long long>>& merged, search_result part, long long offset,
                     std::size_t k);

template <class T>
class partitioned_hnsw;

template <>
class partitioned_hnsw<float> final : public ihnsw<float> {
public:
    partitioned_hnsw(std::vector<std::shared_ptr<ihnsw<float>>> partitions, std::vector<partition_metadata> metadata,
                     std::vector<partition_update> updates);

    void set_ef(std::uint64_t ef) override;
    const float* vector_data(std::uint32_t) const override;
    std::uint64_t capacity() const override;
    const std::uint8_t* base_links(std::uint32_t) const override;
    const std::uint8_t* upper_links(std::uint32_t, int) const override;
    const std::uint8_t* links(std::uint32_t, int) const override;
    bool is_deleted(std::uint32_t) const override;
    std::uint16_t link_count(const std::uint8_t*) const override;
    long long label_of(std::uint32_t) const override;
    std::uint64_t size() const override;
    void save(std::ostream& out) const override;
    search_result search(const float* query, std::size_t k, const filter_function* filter) const override;

    // The global label range of partition i: its update record's in a graph built from changes
    // (where partitions follow the records), else its metadata record's.
    std::pair<long long, long long> range(std::size_t i) const;

    std::vector<std::shared_ptr<ihnsw<float>>> partitions;
    std::vector<partition_metadata> metadata;
    std::vector<partition_update> updates;
};

}  // namespace vdb::impl
