#include "index/vdb/index.hpp"

#include "nd/impl/dense_array.hpp"

namespace vdb {

velari_core::query_result make_query_result(std::vector<float> scores, std::vector<long long> rows) {
    const auto count = static_cast<std::int64_t>(scores.size());
    velari_core::query_result result;
    result.scores = nd::array::from_vector_with_shape(std::move(scores), qen::shape{count});
    result.indices = qen::index_mapping_t<long long>::make_list(std::move(rows));
    return result;
}

}  // namespace vdb
