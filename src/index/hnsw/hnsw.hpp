// The read-only HNSW graph: a view over stored bytes, checked once when it is opened and then
// read in place without copying records or links. It searches but cannot change or save.
#pragma once

#include "index/hnsw/graph.hpp"
#include "index/hnsw/metric.hpp"
#include "runtime/base/buffer.hpp"

#include <atomic>
#include <string>

namespace vdb::impl {

template <class T>
class hnsw;

template <>
class hnsw<float> final : public single_graph<hnsw<float>> {
public:
    // Open `buffer` (kept) over the vectors of `source` compared in `space`, both borrowed for
    // the graph's life. `rows` is the graph's row count (a partition's end - start); it is
    // bounded by the vectors the source holds. Raises vdb::hnsw_error for invalid bytes.
    hnsw(const space<float>& space, const data_source<float>& source, base::read_buffer buffer, std::uint64_t rows,
         long long row_begin = 0, long long row_end = 0, std::string partition_name = {});

    void set_ef(std::uint64_t ef) override { ef_.store(ef, std::memory_order_relaxed); }
    std::uint64_t size() const override { return element_count_; }
    void save(std::ostream& out) const override;
    search_result search(const float* query, std::size_t k, const filter_function* filter) const override;

    std::uint64_t ef() const noexcept { return ef_.load(std::memory_order_relaxed); }
    const base::read_buffer& buffer() const noexcept { return buffer_; }
    const space<float>& graph_space() const noexcept { return *space_; }
    const data_source<float>& source() const noexcept { return *source_; }
    const std::string& partition_name() const noexcept { return partition_name_; }

    // Accessors of the shared search.
    std::uint64_t count_() const noexcept { return element_count_; }
    std::uint64_t capacity_() const noexcept { return max_elements_; }
    std::uint64_t max_elements_value_() const noexcept { return max_elements_; }
    std::uint32_t entry_() const noexcept { return entry_point_; }
    int top_level_() const noexcept { return max_level_; }
    std::uint64_t ef_value_() const noexcept { return ef(); }
    const std::uint8_t* level0_(std::uint32_t id) const noexcept { return level0_ptr_ + id * shape_.record_size; }
    const std::uint8_t* upper_(std::uint32_t id, int level) const noexcept {
        return blocks_[id] + static_cast<std::uint64_t>(level - 1) * shape_.upper_block_size;
    }
    bool has_deletions_() const noexcept { return deleted_count_ > 0; }
    bool deleted_(std::uint32_t id) const noexcept { return (level0_(id)[2] & 1U) != 0; }
    long long label_(std::uint32_t id) const noexcept { return load_i64(level0_(id) + shape_.label_offset); }
    const vector_table& vectors() const noexcept { return table_; }
    float distance_(const probe& q, std::uint32_t id) const noexcept { return table_.distance(q, id); }
    void prefetch_vector_(std::uint32_t id) const noexcept { table_.prefetch(id); }
    visited_list_pool& visited_pool_() const noexcept { return *visited_lists_; }

private:
    const space<float>* space_;
    const data_source<float>* source_;
    base::read_buffer buffer_;
    vector_table table_;
    std::uint64_t max_elements_ = 0;
    std::uint64_t element_count_ = 0;
    std::uint64_t deleted_count_ = 0;
    graph_shape shape_;
    std::atomic<std::uint64_t> ef_{10};
    std::int32_t max_level_ = -1;
    std::uint32_t entry_point_ = no_entry_point;
    const std::uint8_t* level0_ptr_ = nullptr;
    std::vector<const std::uint8_t*> blocks_;
    std::unique_ptr<visited_list_pool> visited_lists_;
    long long row_begin_;
    long long row_end_;
    std::string partition_name_;
};

}  // namespace vdb::impl
