#include "index/clustered/memory_cluster_index.hpp"

#include "index/vdb/exception.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/main_queue.hpp"

#include <algorithm>
#include <stdexcept>

namespace velari::impl {

memory_cluster_index::memory_cluster_index(std::vector<cluster_block> blocks, std::vector<float> tail,
                                           std::int64_t tail_first_row, int dimensions, cluster_metric metric)
    : blocks_(std::move(blocks)),
      tail_(std::move(tail)),
      tail_first_row_(tail_first_row),
      dimensions_(dimensions),
      metric_(metric) {}

std::string memory_cluster_index::serialize() const { throw std::runtime_error("Not implemented"); }
void memory_cluster_index::set_search_params(const qen::json&) { throw std::runtime_error("Not implemented"); }
async::promise<std::vector<velari_core::query_result>> memory_cluster_index::search_inverted_index(
    const std::vector<std::string>&) {
    throw std::runtime_error("Not implemented");
}
void memory_cluster_index::add(const std::vector<std::int64_t>&) { throw std::runtime_error("Not implemented"); }
void memory_cluster_index::remove(const std::vector<std::int64_t>&) { throw std::runtime_error("Not implemented"); }

velari_core::query_result memory_cluster_index::search_now(const nd::array& query, std::int64_t k,
                                                           const qen::index_mapping_t<long long>& filter) const {
    if (query.is_null() || query.dtype() != nd::dtype::float32 || query.volume() != dimensions_) {
        throw vdb::invalid_operation(fmt::format("The query must be a vector of {} float32 values.", dimensions_));
    }
    const nd::array dense = nd::eval(query);
    const auto* values = reinterpret_cast<const float*>(dense.data().data());
    std::function<bool(std::int64_t)> allowed;
    // The empty mapping allows every row; any other mapping, even one of zero rows, restricts.
    if (!filter.is_empty_kind()) {
        auto rows = std::make_shared<std::vector<std::int64_t>>(filter.positions());
        std::sort(rows->begin(), rows->end());
        allowed = [rows](std::int64_t row) { return std::binary_search(rows->begin(), rows->end(), row); };
    }
    const auto hits = cluster_search(blocks_, tail_.data(), static_cast<std::int64_t>(tail_.size()) / dimensions_,
                                     tail_first_row_, values, dimensions_, k, metric_, std::nullopt, allowed);
    return hits_to_result(hits);
}

async::promise<velari_core::query_result> memory_cluster_index::search_knn(
    const nd::array& query, int k, const qen::index_mapping_t<long long>& filter) {
    async::queue* background = async::background_queue();
    if (background == nullptr) {
        return async::make_error_promise<velari_core::query_result>(
            std::make_exception_ptr(vdb::exception("The background queue is not running")));
    }
    return async::run_on(
        *background, [self = shared_from_this(), query, k, filter] { return self->search_now(query, k, filter); },
        async::immediate_priority);
}

}  // namespace velari::impl
