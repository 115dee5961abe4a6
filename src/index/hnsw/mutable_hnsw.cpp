#include "index/hnsw/mutable_hnsw.hpp"

#include "index/hnsw/graph_search.ipp"
#include "index/hnsw/stored_graph.hpp"

#include <ostream>

namespace vdb::impl {

mutable_hnsw<float>::mutable_hnsw(const space<float>& space, const data_source<float>& source, std::uint64_t rows,
                                  std::uint64_t m, std::uint64_t ef_construction, std::uint64_t build_threads,
                                  std::string progress_label)
    : space_(&space),
      source_(&source),
      table_(std::make_unique<vector_table>(source, space)),
      label_op_locks_(65536),
      metric_name_(space.name()),
      level_rng_(100),
      row_count_(rows),
      build_threads_(build_threads),
      progress_label_(std::move(progress_label)) {
    if (m < 2) {
        throw hnsw_error("M must be at least 2, got {}", m);
    }
    if (m > 32767) {
        throw hnsw_error("M must be at most 32767, got {}", m);
    }
    shape_ = graph_shape::make(m, ef_construction);
    allocate_(rows);
    max_elements_ = rows;
}

mutable_hnsw<float>::mutable_hnsw(const space<float>& space, const data_source<float>& source,
                                  const base::read_buffer& buffer)
    : space_(&space),
      source_(&source),
      table_(std::make_unique<vector_table>(source, space)),
      label_op_locks_(65536),
      metric_name_(space.name()),
      level_rng_(1) {
    const stored_graph g = read_stored_graph(buffer.span(), table_->rows());
    shape_ = g.shape;
    const std::uint64_t n = g.element_count;
    allocate_(g.capacity);
    max_elements_ = std::min(g.stored_max_elements, g.capacity);
    row_count_ = g.capacity;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::memcpy(level0_mut_(i), g.level0 + i * shape_.record_size, shape_.record_size);
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        label_lookup_[static_cast<std::size_t>(label_(i))] = i;
        slot_used_[i] = 1;
        const auto& [block, bytes] = g.upper_blocks[i];
        if (bytes > 0) {
            element_levels_[i] = static_cast<std::int32_t>(bytes / shape_.upper_block_size);
            link_blocks_[i].assign(block, block + bytes);
            link_blocks_[i].push_back(0);
        }
        if (deleted_(i)) {
            deleted_count_.fetch_add(1, std::memory_order_relaxed);
            deleted_ids_.insert(i);
        }
    }
    element_count_.store(n, std::memory_order_release);
    max_level_.store(g.max_level, std::memory_order_release);
    entry_point_.store(g.entry_point, std::memory_order_release);
}

void mutable_hnsw<float>::allocate_(std::uint64_t capacity) {
    if (capacity > largest_capacity) {
        throw hnsw_error("A capacity of {} elements exceeds the 32-bit ids", capacity);
    }
    if (capacity > table_->rows()) {
        throw hnsw_error("A capacity of {} elements exceeds the {} vectors given", capacity, table_->rows());
    }
    // Arrays only grow: elements of a converted graph may sit above a smaller stored capacity.
    const std::size_t old_slots = element_levels_.size();
    const std::size_t slots = std::max<std::size_t>(capacity, old_slots);
    constexpr std::size_t line = 64;
    const std::size_t vector_bytes = table_->dimensions() * sizeof(float);
    if (stride_ == 0) {
        stride_ = (shape_.record_size + sizeof(float) + vector_bytes + line - 1) / line * line;
    }
    if (slots > (std::numeric_limits<std::size_t>::max() - line) / stride_) {
        throw hnsw_error("A capacity of {} elements of {} bytes overflows", capacity, stride_);
    }
    if (slots > old_slots || slots_base_ == nullptr) {
        std::vector<std::uint8_t> grown(slots * stride_ + line, 0);
        auto* base = grown.data() + (line - reinterpret_cast<std::uintptr_t>(grown.data()) % line) % line;
        if (old_slots > 0) {
            std::memcpy(base, slots_base_, old_slots * stride_);
        }
        for (std::size_t i = old_slots; i < slots; ++i) {
            std::uint8_t* slot = base + i * stride_;
            store(slot + shape_.record_size, table_->inverse_norm_of(static_cast<std::uint32_t>(i)));
            std::memcpy(slot + shape_.record_size + sizeof(float), table_->row(static_cast<std::uint32_t>(i)), vector_bytes);
        }
        slots_ = std::move(grown);
        slots_base_ = base;
    }
    visited_lists_ = std::make_unique<visited_list_pool>(slots);
    element_levels_.resize(slots, 0);
    link_list_locks_ = std::vector<std::mutex>(slots);
    link_blocks_.resize(slots);
    label_lookup_.resize(slots, no_entry_point);
    slot_used_.resize(slots, 0);
}

void mutable_hnsw<float>::resize(std::uint64_t n) {
    if (n < size()) {
        throw hnsw_error("Cannot resize, max element is less than the current number of elements");
    }
    allocate_(n);
    max_elements_ = n;
}

void mutable_hnsw<float>::set_deleted_(std::uint32_t id, bool deleted) noexcept {
    std::atomic_ref<std::uint8_t>(level0_mut_(id)[2]).store(deleted ? 1 : 0, std::memory_order_relaxed);
}

std::uint8_t* mutable_hnsw<float>::links_mut_(std::uint32_t id, int level) noexcept {
    if (level == 0) {
        return level0_mut_(id);
    }
    return link_blocks_[id].data() + static_cast<std::uint64_t>(level - 1) * shape_.upper_block_size;
}

void mutable_hnsw<float>::save(std::ostream& out) const {
    const std::uint64_t n = size();
    write_header(out, shape_, max_elements_, n, max_level(), entry_point());
    for (std::uint32_t i = 0; i < n; ++i) {
        out.write(reinterpret_cast<const char*>(level0_(i)), static_cast<std::streamsize>(shape_.record_size));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::int32_t level = element_levels_[i];
        const auto bytes = static_cast<std::uint32_t>(level > 0 ? level * shape_.upper_block_size : 0);
        std::uint8_t size_field[4];
        store(size_field, bytes);
        out.write(reinterpret_cast<const char*>(size_field), 4);
        if (bytes > 0) {
            out.write(reinterpret_cast<const char*>(link_blocks_[i].data()), bytes);
        }
    }
}

search_result mutable_hnsw<float>::search(const float* query, std::size_t k, const filter_function* filter) const {
    return search_graph(*this, query, k, filter);
}

}  // namespace vdb::impl
