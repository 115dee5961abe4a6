// Sliced views: an array shown through one (start, step) pair per axis, built in O(1) and copying
// no element. View position i on axis k is source position start_k + i * step_k; steps may be
// negative (axes read backwards) but never 0. Every selected position lies inside the source.
#pragma once

#include "nd/array.hpp"
#include "nd/subscript.hpp"

#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace nd {

using slice_t = slice_spec;
using slice_list = boost::container::small_vector<slice_spec, 4>;

// Each flagged axis read from its last position to its first (numeric element types only).
array flip_axes(array source, const std::vector<bool>& mask);

namespace impl {

struct axis_slice {
    std::int64_t step = 1;
    std::int64_t start = 0;
    friend bool operator==(const axis_slice&, const axis_slice&) = default;
};
using axis_slice_list = boost::container::small_vector<axis_slice, 4>;

// A view's shape, its source's shape and its slices, for one element read or one evaluation.
struct slice_mapper {
    qen::shape shape;
    qen::shape source_shape;
    axis_slice_list slices;

    // Throws shape_dimensions_do_not_match when the shapes differ in rank or the slices do not
    // hold one entry per axis.
    slice_mapper(qen::shape view, qen::shape source, axis_slice_list list);
    // The element counts of the source and of the view.
    std::pair<std::int64_t, std::int64_t> volumes() const noexcept;
    // The flat source index of flat view element i (0 <= i < view volume).
    std::int64_t source_index(std::int64_t i) const noexcept;
    // The view's elements in row-major order from a packed source.
    template <class T>
    void copy_elements(const T* source, T* out) const;
};
using slice_walker = slice_mapper;

template <class T, class I = std::int64_t>
struct sliced_array {
    static_assert(std::is_same_v<I, std::int64_t> || std::is_same_v<I, long long>);

    array source;
    qen::shape view_shape;
    axis_slice_list slices;
    bool needs_mapping = false;

    // Normalise the list against the source's axes (padded in place with whole axes). Negative
    // bounds count from the end, absent ones follow the step's direction. A step of 0 throws
    // "slice step cannot be zero"; more entries than axes shape_dimensions_do_not_match.
    sliced_array(array from, slice_list& list);
    sliced_array(array from, qen::shape shape, axis_slice_list list, bool mapped)
        : source(std::move(from)), view_shape(std::move(shape)), slices(std::move(list)), needs_mapping(mapped) {}

    qen::shape shape() const { return view_shape; }
    template <class U>
    U raw(std::int64_t i) const;
    dict dict_value(std::int64_t i) const;
    array subscript(std::int64_t i) const;
    array eval() const;

    // The flat source index of view element i, checked against the view.
    std::int64_t source_index(std::int64_t i) const;
};

// Wrap a built view in an array (dtype of T, shared holder, evaluates itself).
template <class T, class I>
array make_sliced_view(sliced_array<T, I>&& view);

// A sliced view of any element type. A list holding a single-index item is served by subscript,
// which drops that axis.
array make_sliced_array(array source, slice_list slices);
// nd::slice's path for packed arrays: one slice of the first axis.
array slice_contiguous(nd::dtype d, array source, const slice_spec& spec);

}  // namespace impl
}  // namespace nd
