// Recognising the ranking an ORDER BY asks an index for: the query value of each query, the
// ranked column, the function (upper case), the limit and the direction. The expressions belong
// to the query layer, which installs the recogniser at start-up; until it does, no request is
// recognised and indexes decline every ORDER BY.
#pragma once

#include "views/index_holder.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace velari_core {

struct top_k_search {
    // The query value of query i (one per element of the request's value array, or one query
    // when it is null); empty when the ordering is not recognised.
    std::function<nd::array(const references_map&, std::int64_t)> query_value;
    std::string column_name;    // empty unless the ordering ranks a column against a constant
    std::string function_name;  // upper case
    std::int64_t k = -1;        // the limit; negative for none
    bool descending = false;
};

using top_k_search_parser = std::function<top_k_search(const order_request&)>;

// The recognised ranking of `request`; an empty record (no accessor, empty names) when no
// recogniser is installed or it does not recognise the ordering. The limit and the direction
// are the request's whatever the recogniser says.
top_k_search parse_top_k_search(const order_request& request);

// Install the recogniser (null removes it). Thread-safe.
void set_top_k_search_parser(top_k_search_parser parser);

// The number of queries of a request: 1 for a null value array, else its length.
std::int64_t query_count(const order_request& request);

}  // namespace velari_core
