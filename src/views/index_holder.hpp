// The interface of a column's search index. Views hand it out and derived columns answer searches
// through their source's holder; the index layer implements it. Searches carry expression trees
// and data references (format/expr/expr.hpp).
#pragma once

#include "format/expr/expr.hpp"
#include "format/types/index_type.hpp"
#include "nd/array.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/index_mapping.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velari_core {

// What the planner hands an index for an ORDER BY with a limit: the query values (one query per
// element of the first axis; a null array means one query), the filter expression, the ordering
// expression, the limit and the direction. An empty pointer marks an absent expression.
struct order_request {
    nd::array value;
    std::shared_ptr<const expr> filter;
    std::shared_ptr<const expr> order;
    std::int32_t limit = 0;
    bool descending = false;
};
using search_request = order_request;

// The rows that answer a search, with their scores.
struct query_result {
    nd::array scores;
    qen::index_mapping_t<long long> indices;
};

class index_holder {
public:
    virtual ~index_holder() = default;
    // Drop what the holder has built or loaded.
    virtual void clear() = 0;
    virtual std::vector<index_type> index_types() const = 0;
    // Whether the index answers the request's ordering.
    virtual bool can_serve(const search_request& request) const = 0;
    // Whether a search for one text, and for several texts, can be served.
    virtual bool can_search_text() const = 0;
    virtual bool can_search_texts() const = 0;
    // Rows of the indexed column that answer the ordering; a filter with positions restricts the
    // rows considered, the empty mapping means no restriction.
    virtual async::promise<std::vector<query_result>> search(const search_request& request,
                                                             const references_map& references,
                                                             const qen::index_mapping_t<long long>& filter) = 0;
    virtual async::promise<std::vector<query_result>> search_text(const std::string& text, std::int64_t limit) = 0;
    virtual async::promise<std::vector<query_result>> search_texts(const std::vector<std::string>& texts,
                                                                   std::int64_t limit) = 0;
};

}  // namespace velari_core
