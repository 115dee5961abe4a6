// The interface through which callers use every index object of the vector index library:
// search by vector or by text, serialisation, and in-memory insertion and removal. Operations an
// index kind does not support throw std::runtime_error synchronously, before any work.
#pragma once

#include "nd/array.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/index_mapping.hpp"
#include "runtime/qen/json.hpp"
#include "views/index_holder.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vdb {

class index {
public:
    virtual ~index() = default;
    // The index's bytes for storage.
    virtual std::string serialize() const = 0;
    // Floats in one vector of the index.
    virtual int dimensions() const = 0;
    // Search-time parameters; keys the index does not read are ignored.
    virtual void set_search_params(const qen::json& params) = 0;
    // The k nearest rows to `query` among `filter` (an empty mapping allows every row), at most k
    // scores and rows in the same order; the search runs on the background queue.
    virtual async::promise<velari_core::query_result> search_knn(const nd::array& query, int k,
                                                                 const qen::index_mapping_t<long long>& filter) = 0;
    // One result per text, in input order.
    virtual async::promise<std::vector<velari_core::query_result>> search_inverted_index(
        const std::vector<std::string>& texts) = 0;
    virtual void add(const std::vector<std::int64_t>& rows) = 0;
    virtual void remove(const std::vector<std::int64_t>& rows) = 0;
};

// What describes one stored vector index and selects how it is created (filled from an index
// declaration of a column); defaults are those of an entry that does not give the field.
struct index_params {
    std::string id;
    std::int32_t type = 0;              // 0 HNSW, 1 inverted index
    std::int32_t distance = 0;          // distance_type code; 0 for an inverted index
    std::int32_t partitions = 0;        // HNSW partitions
    std::int32_t m = 16;                // HNSW neighbour count M
    std::int32_t ef_construction = 200;
    std::int32_t bloom_filter_size = 100000;
    std::int32_t segment_size = 26214400;  // bytes of one inverted-index segment
};
using index_info = index_params;

// A query result of `scores` and `rows` in the same order; no row gives an empty float32 array and
// a list mapping of zero rows.
velari_core::query_result make_query_result(std::vector<float> scores, std::vector<long long> rows);

}  // namespace vdb
