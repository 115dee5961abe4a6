// The mutable HNSW graph: owns its level-0 records and upper link blocks, grows by insertion
// (several threads at once, each label under its label lock), re-links re-inserted labels, marks
// labels deleted, changes in batches on its own threads, and writes its stored form.
#pragma once

#include "index/hnsw/graph.hpp"
#include "index/hnsw/metric.hpp"
#include "runtime/base/buffer.hpp"

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace vdb::impl {

template <class T>
class mutable_hnsw;

template <>
class mutable_hnsw<float> final : public single_graph<mutable_hnsw<float>> {
public:
    // An empty graph for `rows` elements of `source` (borrowed, like `space`, for the graph's
    // life). M below 2 and more rows than the source holds raise vdb::hnsw_error. Build threads:
    // 0 means one per hardware thread.
    mutable_hnsw(const space<float>& space, const data_source<float>& source, std::uint64_t rows, std::uint64_t m,
                 std::uint64_t ef_construction, std::uint64_t build_threads = 0, std::string progress_label = {});
    // The owning copy of stored bytes (checked as the read-only graph checks them); its capacity
    // is the rows of `source`.
    mutable_hnsw(const space<float>& space, const data_source<float>& source, const base::read_buffer& buffer);

    mutable_hnsw(const mutable_hnsw&) = delete;
    mutable_hnsw& operator=(const mutable_hnsw&) = delete;

    void set_ef(std::uint64_t ef) override { ef_.store(ef, std::memory_order_relaxed); }
    std::uint64_t size() const override { return element_count_.load(std::memory_order_acquire); }
    void save(std::ostream& out) const override;
    search_result search(const float* query, std::size_t k, const filter_function* filter) const override;

    // Insert `label` (below the capacity; its id is the label) with `vector`, or re-link it when
    // present (clearing a deleted mark). The caller holds label_lock(label).
    void add_point(const float* vector, long long label);
    // Mark `label` deleted; raises "Label not found" or "... already deleted".
    void mark_deleted(long long label);
    // Grow the capacity to n (bounded by the source's rows).
    void resize(std::uint64_t n);
    // Insert elements 0 .. n - 1 on the build threads, printing build progress.
    void build(std::uint64_t n);
    // Insert or re-insert a batch of labels on the graph's threads. New labels must be exactly
    // the next ids; a batch whose labels fail raises vdb::hnsw_error after every other label.
    void add_points(const std::vector<std::int64_t>& labels);
    // Mark a batch deleted; already deleted labels are skipped, missing ones fail as above.
    void remove_points(const std::vector<std::int64_t>& labels);

    std::mutex& label_lock(long long label) noexcept {
        return label_op_locks_[static_cast<std::uint64_t>(label) & 0xFFFFU];
    }
    std::uint64_t ef() const noexcept { return ef_.load(std::memory_order_relaxed); }
    std::uint64_t deleted_count() const noexcept { return deleted_count_.load(std::memory_order_acquire); }
    std::int32_t max_level() const noexcept { return max_level_.load(std::memory_order_acquire); }
    std::uint32_t entry_point() const noexcept { return entry_point_.load(std::memory_order_acquire); }
    std::int32_t element_level(std::uint32_t id) const noexcept { return element_levels_[id]; }
    const graph_shape& shape() const noexcept { return shape_; }
    const std::string& metric_name() const noexcept { return metric_name_; }
    void set_build_threads(std::uint64_t threads) noexcept { build_threads_ = threads; }

    // Accessors of the shared search.
    std::uint64_t count_() const noexcept { return size(); }
    std::uint64_t capacity_() const noexcept { return element_levels_.size(); }
    std::uint64_t max_elements_value_() const noexcept { return max_elements_; }
    std::uint32_t entry_() const noexcept { return entry_point(); }
    int top_level_() const noexcept { return max_level(); }
    std::uint64_t ef_value_() const noexcept { return ef(); }
    const std::uint8_t* level0_(std::uint32_t id) const noexcept { return slots_base_ + id * stride_; }
    const std::uint8_t* upper_(std::uint32_t id, int level) const noexcept {
        return link_blocks_[id].data() + static_cast<std::uint64_t>(level - 1) * shape_.upper_block_size;
    }
    bool has_deletions_() const noexcept { return deleted_count() > 0; }
    bool deleted_(std::uint32_t id) const noexcept {
        auto& flags = const_cast<std::uint8_t&>(level0_(id)[2]);
        return (std::atomic_ref<std::uint8_t>(flags).load(std::memory_order_relaxed) & 1U) != 0;
    }
    long long label_(std::uint32_t id) const noexcept { return load_i64(level0_(id) + shape_.label_offset); }
    const vector_table& vectors() const noexcept { return *table_; }
    // The element's own copy of its vector and inverse norm, beside its links.
    const float* vector_(std::uint32_t id) const noexcept {
        return reinterpret_cast<const float*>(level0_(id) + shape_.record_size + sizeof(float));
    }
    float inverse_norm_(std::uint32_t id) const noexcept { return load<float>(level0_(id) + shape_.record_size); }
    probe probe_(std::uint32_t id) const noexcept { return {vector_(id), inverse_norm_(id)}; }
    float distance_(const probe& q, std::uint32_t id) const noexcept {
        return table_->measure(q, vector_(id), inverse_norm_(id));
    }
    void prefetch_vector_(std::uint32_t id) const noexcept { __builtin_prefetch(vector_(id)); }
    visited_list_pool& visited_pool_() const noexcept { return *visited_lists_; }

private:
    using result_heap = std::vector<std::pair<float, std::uint32_t>>;

    std::uint8_t* level0_mut_(std::uint32_t id) noexcept { return slots_base_ + id * stride_; }
    std::uint8_t* links_mut_(std::uint32_t id, int level) noexcept;
    void set_deleted_(std::uint32_t id, bool deleted) noexcept;
    int random_level_();
    void allocate_(std::uint64_t capacity);
    std::uint32_t greedy_descent_(const probe& q, std::uint32_t ep, int from_level, int to_level);
    result_heap search_layer_(std::uint32_t ep, const probe& q, int level);
    void select_neighbors_(result_heap& w, std::size_t n);
    std::uint32_t connect_new_element_(std::uint32_t c, result_heap& w, int level, bool is_update);
    void update_point_(const float* vector, std::uint32_t c);
    void update_links_(std::uint32_t c);
    void repair_connections_(const probe& q, std::uint32_t ep, std::uint32_t c, int level, int max_level_copy);
    // Mark `label` deleted; false when it already was.
    bool mark_deleted_(long long label);

    const space<float>* space_;
    const data_source<float>* source_;
    std::unique_ptr<vector_table> table_;
    graph_shape shape_;
    std::uint64_t max_elements_ = 0;
    std::atomic<std::uint64_t> element_count_{0};
    std::atomic<std::uint64_t> deleted_count_{0};
    std::atomic<std::uint64_t> ef_{10};
    std::atomic<std::int32_t> max_level_{-1};
    std::atomic<std::uint32_t> entry_point_{no_entry_point};
    std::unique_ptr<visited_list_pool> visited_lists_;
    std::vector<std::mutex> label_op_locks_;
    std::mutex global_lock_;
    std::vector<std::mutex> link_list_locks_;
    // One slot per element: its stored level-0 record, then its inverse norm and vector, the
    // slot rounded up to whole cache lines, so that a step reads its links and vector together.
    std::vector<std::uint8_t> slots_;
    std::uint8_t* slots_base_ = nullptr;
    std::size_t stride_ = 0;
    std::vector<std::vector<std::uint8_t>> link_blocks_;
    std::vector<std::int32_t> element_levels_;
    std::string metric_name_;
    std::mutex label_lookup_lock_;
    std::vector<std::uint32_t> label_lookup_;  // label -> id; no_entry_point when absent
    std::vector<std::uint8_t> slot_used_;      // guarded by label_lookup_lock_
    std::mutex level_rng_lock_;
    std::minstd_rand level_rng_;
    std::mutex deleted_lock_;
    std::unordered_set<std::uint32_t> deleted_ids_;
    std::uint64_t row_count_ = 0;
    std::uint64_t build_threads_ = 0;
    std::string progress_label_;
};

}  // namespace vdb::impl
