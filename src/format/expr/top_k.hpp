// Recognition of ORDER BY F(column, constant) LIMIT k: the shape of a query that a vector or text
// index can answer instead of a full scan. Which functions and directions an index accepts is the
// index's decision; this only extracts the column, the function and the constant side.
#pragma once

#include "format/expr/expr.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace velari_core {

// What the statement translation hands over for a SELECT with ORDER BY.
struct top_k_request {
    // Values bound to ? placeholders, one row per parameter set; null when there are none.
    nd::array parameters;
    expr order_by;
    std::int32_t limit = 0;
    bool descending = false;
};

// The constant side of the ordering function for one parameter row, given the batch's fetched
// DATA(...) values.
using top_k_sample_function = std::function<nd::array(const references_map&, std::int64_t)>;

// A recognised search has a non-empty column. A call of another shape keeps function, limit and
// direction; anything else leaves every field empty.
struct top_k_search {
    top_k_sample_function sample;
    std::string column;
    // Upper case.
    std::string function;
    std::int32_t limit = 0;
    bool descending = false;

    bool recognised() const noexcept { return !column.empty(); }
};

// Recognise L2_NORM(column - constant) and F(column, constant). Errors of this component met on
// the way give the all-empty result; others (std::out_of_range of a nested empty ARRAY) pass.
top_k_search parse_top_k_search(const top_k_request& request);

// The sample function of a constant expression: literals and ARRAY literals are converted once,
// ? and DATA(...) are read per call. Another kind throws exception "Expression is not const.".
// A parameter row or position outside the parameters throws "Parameter index out of bounds.".
top_k_sample_function get_top_k_binary_function_search_sample(const expr& constant, const nd::array& parameters);

}  // namespace velari_core
