// Subscripts of arrays: a multi-axis index inside one array (one item per axis, each a slice
// specification or a ready mapping of positions) and the functions that apply it. Results are
// views that share the source's elements: a row, a run of rows, or a lazy strided view that maps
// each element read back to the source. Columns take a subscript list to narrow a sample
// request; an empty list selects the whole sample.
#pragma once

#include "nd/array.hpp"
#include "runtime/qen/index_mapping.hpp"

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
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
    // True for a slice that takes a whole axis (no start or start 0, no stop, step 1).
    bool is_whole() const noexcept { return start.value_or(0) == 0 && !stop && step == 1; }
    friend bool operator==(const slice_spec&, const slice_spec&) = default;
};

// What one axis is indexed by: a slice specification (alternative 0) or a ready mapping of
// positions (alternative 1), used unchanged.
struct subscript_item : std::variant<slice_spec, qen::index_mapping> {
    using std::variant<slice_spec, qen::index_mapping>::variant;

    // Return the positions this item selects on an axis of the given extent: a single index i
    // gives single_index(i), not compared with the extent; a slice gives slice(start or 0,
    // stop cut to the extent or the extent, step); a mapping gives a copy of itself. A slice with
    // a negative start, stop or step throws nd::invalid_operation "Negative slice is not
    // supported.", a step of 0 "slice step cannot be zero". A start at or past the stop selects
    // nothing.
    qen::index_mapping resolve(std::int64_t extent) const;
    // True for the item that takes a whole axis: a slice with no start (or 0), no stop, step 1.
    bool is_trivial() const noexcept;
};

using subscript_list = boost::container::small_vector<subscript_item, 4>;

// Index the first axis of the array by one item: a single position gives that row (the axis
// dropped), a run of rows with step 1 the array's own range of rows, any other selection a lazy
// view over the source. A null array throws nd::invalid_operation "Null array", an array with
// no dimensions "Can't slice empty array."; a single position outside the first axis throws
// nd::index_out_of_bounds.
array subscript(array a, const subscript_item& item);
// Index the leading axes of the array at once, item k indexing axis k; axes past the last item
// are taken whole. No items give the array itself, one item the first-axis form above. Two or
// more items on an array with fewer dimensions throw nd::invalid_operation "Can't slice array
// with more dimensions" (null arrays "Null array"). A dynamic array (rows of differing shapes)
// gives a dynamic view whose row r is the source's selected row indexed by the other items, each
// row checked when it is read. Positions are checked against the source when elements are
// read: nd::invalid_operation "Subscript index is out of array bounds.".
array subscript(array a, const subscript_list& items);
// Slice the first axis: step 1 gives the rows [start, stop) (both cut to the first extent), other
// steps a sliced view (packed arrays) or a strided one; the single-index form gives one row.
// Negative values throw nd::invalid_operation "Negative slice is not supported.", a step of 0
// "slice step cannot be zero".
array slice(array a, const slice_spec& spec);

namespace impl {

using mapping_list = boost::container::small_vector<qen::index_mapping, 4>;

// The element tag of strided views over str, object and bytes arrays.
struct non_numeric_element;
// The view of an array whose rows share one shape, indexed on its leading axes by one mapping
// each; T is the element type (non_numeric_element for str, object and bytes).
template <class T>
struct strided_array;
template <class T, class I = std::int64_t>
using single_strided_array = strided_array<T>;
// The view of a dynamic array: row r is the source's selected row, indexed by the other items.
struct dynamic_strided_array;
using strided_dynamic_array = dynamic_strided_array;
template <class I = std::int64_t>
using single_dynamic_strided_array = dynamic_strided_array;

// A strided view of the leading axes (one mapping each) of a non-dynamic array of any dtype. A
// slice mapping of step 0 throws "slice step cannot be zero".
array make_strided_array(array source, const qen::shape& source_shape, mapping_list mappings);
// The view of one mapping over the first axis (dynamic sources give the dynamic view).
array make_single_strided_array(array source, qen::index_mapping mapping);
// The flat source index of flat view element `index` of a view mapping the leading axes; a mapped
// row outside the source throws nd::invalid_operation "Subscript index is out of array bounds.".
std::int64_t check_subscript_index(std::int64_t index, const qen::shape& source,
                                   std::span<const qen::index_mapping> mappings);

// Apply a mapping to the first axis of the array without copying element data. A mapping of one
// position is checked against the first extent (nd::index_out_of_bounds).
array index_first_axis(array a, qen::index_mapping mapping);
// The shape of a view: for each mapping its size (single indices drop their axis), then the
// dimensions past the last mapped axis. More mappings than dimensions throw qen::out_of_range.
qen::shape subscript_shape(const qen::shape& shape, std::span<const qen::index_mapping> mappings);

}  // namespace impl

}  // namespace nd
