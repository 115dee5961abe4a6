#include "index/hnsw/graph.hpp"

#include <algorithm>
#include <cmath>

namespace vdb::impl {

visited_list_pool::visited_list_pool(std::size_t count) : count_(count) {
    lists_.push_back(std::make_unique<visited_list>(count));
}

visited_list_pool::handle visited_list_pool::take() {
    std::unique_ptr<visited_list> list;
    {
        std::lock_guard guard(lock_);
        if (!lists_.empty()) {
            list = std::move(lists_.front());
            lists_.pop_front();
        }
    }
    if (!list) {
        list = std::make_unique<visited_list>(count_);
    }
    if (++list->tag == 0) {
        std::fill(list->marks.begin(), list->marks.end(), std::uint16_t{0});
        list->tag = 1;
    }
    return handle(*this, std::move(list));
}

visited_list_pool::handle::~handle() {
    if (!list_) {
        return;
    }
    std::lock_guard guard(pool_->lock_);
    pool_->lists_.push_front(std::move(list_));
}

graph_shape graph_shape::make(std::uint64_t m, std::uint64_t ef_construction) {
    graph_shape s;
    s.m = m;
    s.max_m = m;
    s.max_m0 = 2 * m;
    s.ef_construction = std::max(static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(ef_construction));
    s.level_mult = 1.0 / std::log(static_cast<double>(m));
    s.label_offset = 4 * s.max_m0 + 4;
    s.record_size = s.label_offset + 8;
    s.upper_block_size = 4 * s.max_m + 4;
    return s;
}

}  // namespace vdb::impl
