// A multi-axis index inside one array: one item per axis, each a slice specification or a ready
// mapping of positions. Columns take it to narrow a sample request; an empty list selects the
// whole sample.
#pragma once

#include "runtime/qen/index_mapping.hpp"

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

namespace nd {

// start, stop and step of one axis; a single index i is start i, stop INT64_MIN, step INT64_MAX.
struct slice_spec {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> stop;
    std::int64_t step = 1;

    static slice_spec single(std::int64_t i) {
        return {i, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()};
    }
    bool is_single() const noexcept {
        return stop == std::numeric_limits<std::int64_t>::min() && step == std::numeric_limits<std::int64_t>::max();
    }
    friend bool operator==(const slice_spec&, const slice_spec&) = default;
};

using subscript_item = std::variant<slice_spec, qen::index_mapping_t<long long>>;
using subscript_list = boost::container::small_vector<subscript_item, 4>;

}  // namespace nd
