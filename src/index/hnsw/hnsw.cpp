#include "index/hnsw/hnsw.hpp"

#include "index/hnsw/graph_search.ipp"
#include "index/hnsw/stored_graph.hpp"

#include <stdexcept>

namespace vdb::impl {
namespace {

stored_graph open_checked(const base::read_buffer& buffer, const vector_table& table, std::uint64_t rows) {
    return read_stored_graph(buffer.span(), std::min<std::uint64_t>(rows, table.rows()));
}

}  // namespace

hnsw<float>::hnsw(const space<float>& space, const data_source<float>& source, base::read_buffer buffer,
                  std::uint64_t rows, long long row_begin, long long row_end, std::string partition_name)
    : space_(&space),
      source_(&source),
      buffer_(std::move(buffer)),
      table_(source, space),
      row_begin_(row_begin),
      row_end_(row_end),
      partition_name_(std::move(partition_name)) {
    stored_graph g = open_checked(buffer_, table_, rows);
    max_elements_ = g.capacity;
    element_count_ = g.element_count;
    shape_ = g.shape;
    max_level_ = g.max_level;
    entry_point_ = g.entry_point;
    level0_ptr_ = g.level0;
    blocks_.resize(g.upper_blocks.size());
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        blocks_[i] = g.upper_blocks[i].first;
    }
    for (std::uint32_t i = 0; i < element_count_; ++i) {
        deleted_count_ += deleted_(i) ? 1 : 0;
    }
    visited_lists_ = std::make_unique<visited_list_pool>(max_elements_);
}

void hnsw<float>::save(std::ostream&) const { throw std::runtime_error("Hnsw will not have save index."); }

search_result hnsw<float>::search(const float* query, std::size_t k, const filter_function* filter) const {
    return search_graph(*this, query, k, filter);
}

}  // namespace vdb::impl
