#include "nd/subscript.hpp"

#include "nd/convert.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/gather.hpp"
#include "nd/impl/view_read.hpp"
#include "nd/sliced_array.hpp"

#include <boost/container/vector.hpp>

#include <algorithm>
#include <bit>
#include <cstring>

namespace nd {
namespace impl {
namespace {

using extent_list = boost::container::small_vector<std::int64_t, 4>;

[[noreturn]] void throw_out_of_array_bounds() { throw invalid_operation("Subscript index is out of array bounds."); }

// The rows [first, last) of a view's first axis, as a mapping over the axis's own mapping.
qen::index_mapping restrict_mapping(const qen::index_mapping& m, std::int64_t first, std::int64_t last) {
    if (const auto* s = std::get_if<qen::index_mapping::slice_t>(&m.alternatives())) {
        return qen::index_mapping::make_slice(s->start + first * s->step, s->start + last * s->step, s->step);
    }
    if (const auto* t = std::get_if<qen::index_mapping::trivial_t>(&m.alternatives())) {
        (void)t;
        return qen::index_mapping::make_slice(first, last, 1);
    }
    return qen::index_mapping::make_chain(m, qen::index_mapping::make_slice(first, last, 1));
}

void check_range(std::int64_t first, std::int64_t last, std::int64_t rows) {
    if (first < 0 || first > rows) {
        throw index_out_of_bounds(first, rows);
    }
    if (last < first || last > rows) {
        throw index_out_of_bounds(last, rows);
    }
}

// A mapping a view may hold: slices step at least once.
void check_mapping(const qen::index_mapping& m) {
    if (const auto* s = std::get_if<qen::index_mapping::slice_t>(&m.alternatives()); s != nullptr && s->step == 0) {
        throw invalid_operation("slice step cannot be zero");
    }
}

}  // namespace

// Element tags of the views over str, object and bytes arrays: reached through rows and, for
// object, dictionary reads.
struct non_numeric_element {};

namespace {

// Elements per step along each source axis, and view elements per step along each (a single
// index counting extent 1), for a view that maps the leading axes.
void index_strides(const qen::shape& source_shape, std::span<const qen::index_mapping> mappings, extent_list& extents,
                   extent_list& source_strides, extent_list& view_strides) {
    const std::size_t n = source_shape.size();
    extents.resize(n);
    source_strides.assign(n, 1);
    view_strides.assign(n, 1);
    for (std::size_t k = 0; k < n; ++k) {
        extents[k] = source_shape[k];
    }
    for (std::size_t k = n; k-- > 1;) {
        const qen::index_mapping* m = k < mappings.size() ? &mappings[k] : nullptr;
        const std::int64_t e =
            m == nullptr ? source_shape[k] : (m->kind() == qen::index_mapping_kind::single_index ? 1 : m->size());
        source_strides[k - 1] = source_strides[k] * source_shape[k];
        view_strides[k - 1] = view_strides[k] * e;
    }
}

// The flat source index of flat view element i; mapped rows outside the source fail.
std::int64_t mapped_index(std::int64_t i, const extent_list& extents, const extent_list& source_strides,
                          const extent_list& view_strides, std::span<const qen::index_mapping> mappings) {
    std::int64_t r = i, position = 0;
    for (std::size_t k = 0; k < extents.size(); ++k) {
        const std::int64_t q = r / view_strides[k];
        r %= view_strides[k];
        std::int64_t c = q;
        if (k < mappings.size()) {
            c = mappings[k][q];
            if (c < 0 || c >= extents[k]) {
                throw_out_of_array_bounds();
            }
        }
        position += c * source_strides[k];
    }
    return position;
}

}  // namespace

std::int64_t check_subscript_index(std::int64_t index, const qen::shape& source, std::span<const qen::index_mapping> mappings) {
    extent_list extents, source_strides, view_strides;
    index_strides(source, mappings, extents, source_strides, view_strides);
    return mapped_index(index, extents, source_strides, view_strides, mappings);
}

// The view of an array whose rows share one shape, indexed on its leading axes by one mapping
// each (at least one; at most as many as the source has dimensions). Element reads map the flat
// view index back to one source element; rows are the source's rows indexed by the rest.
template <class T>
struct strided_array {
    struct state_t {
        array source;
        nd::dtype dtype = nd::dtype::unknown;
        qen::shape view_shape;
        mapping_list mappings;
        extent_list source_extents;
        extent_list source_strides;  // elements per step along each source axis
        extent_list view_strides;    // view elements per step, a single index counting extent 1
        std::int64_t volume = 0;     // number of view elements
    };
    std::shared_ptr<const state_t> state;

    static std::shared_ptr<const state_t> make_state(array source, qen::shape source_shape, mapping_list mappings) {
        auto s = std::make_shared<state_t>();
        s->dtype = source.dtype();
        s->view_shape = subscript_shape(source_shape, std::span<const qen::index_mapping>(mappings.data(), mappings.size()));
        s->source = std::move(source);
        index_strides(source_shape, mappings, s->source_extents, s->source_strides, s->view_strides);
        s->volume = s->view_shape.volume();
        s->mappings = std::move(mappings);
        return s;
    }

    qen::shape shape() const { return state->view_shape; }

    // The flat source index of flat view element i.
    std::int64_t source_index(std::int64_t i) const {
        const state_t& s = *state;
        if (i < 0 || i >= s.volume) {
            throw index_out_of_bounds(i, s.volume);
        }
        return mapped_index(i, s.source_extents, s.source_strides, s.view_strides, s.mappings);
    }

    template <class U>
    U raw(std::int64_t i) const {
        if constexpr (std::is_same_v<T, non_numeric_element>) {
            throw_non_numeric(state->dtype);
        } else {
            return view_raw<T, U>(state->source.template value<T>(source_index(i)));
        }
    }

    dict dict_value(std::int64_t i) const {
        if (state->dtype != nd::dtype::object) {
            throw invalid_operation("Can't convert array value to dict.");
        }
        return state->source.template value<dict>(source_index(i));
    }

    array subscript(std::int64_t i) const {
        const state_t& s = *state;
        const std::int64_t rows = s.view_shape.empty() ? 0 : s.view_shape.front();
        if (i < 0 || i >= rows) {
            throw index_out_of_bounds(i, rows);
        }
        array current = s.source;
        std::size_t k = 0;
        const auto take_row = [&](std::int64_t position) {
            const std::int64_t p = s.mappings[k][position];
            if (p < 0 || p >= s.source_extents[k]) {
                throw_out_of_array_bounds();
            }
            current = current[p];
            ++k;
        };
        // Single indices fix their positions as they come, so that rows of scalars are elements.
        const auto take_single_indices = [&] {
            while (k < s.mappings.size() && s.mappings[k].kind() == qen::index_mapping_kind::single_index) {
                take_row(0);
            }
        };
        take_single_indices();
        if (k == s.mappings.size()) {
            return current[i];
        }
        take_row(i);
        take_single_indices();
        if (k == s.mappings.size()) {
            return current;
        }
        subscript_list rest;
        for (; k < s.mappings.size(); ++k) {
            rest.emplace_back(s.mappings[k]);
        }
        return nd::subscript(std::move(current), rest);
    }

    array range(std::int64_t first, std::int64_t last) const {
        const state_t& s = *state;
        const std::int64_t rows = s.view_shape.empty() ? 0 : s.view_shape.front();
        check_range(first, last, rows);
        mapping_list mappings = s.mappings;
        std::size_t k = 0;
        while (k < mappings.size() && mappings[k].kind() == qen::index_mapping_kind::single_index) {
            ++k;
        }
        if (k == mappings.size()) {
            mappings.push_back(qen::index_mapping::make_slice(first, last, 1));
        } else {
            mappings[k] = restrict_mapping(mappings[k], first, last);
        }
        return make(s.source, qen::shape(std::span<const std::int64_t>(s.source_extents.data(), s.source_extents.size())),
                    std::move(mappings));
    }

    // A dense copy: positions are checked once, then runs past the last mapped axis are copied
    // whole from packed sources.
    array eval() const {
        if constexpr (std::is_same_v<T, non_numeric_element>) {
            metadata meta;
            meta.ndim = static_cast<std::uint8_t>(state->view_shape.size());
            meta.dtype = state->dtype;
            return gather_non_numeric(array::from_impl(strided_array{state}, meta));
        } else {
            return eval_numbers();
        }
    }

    array eval_numbers() const {
        const state_t& s = *state;
        const std::size_t m = s.mappings.size();
        std::vector<std::vector<std::int64_t>> coordinates(m);
        for (std::size_t k = 0; k < m; ++k) {
            coordinates[k] = s.mappings[k].positions();
            for (const std::int64_t c : coordinates[k]) {
                if (c < 0 || c >= s.source_extents[k]) {
                    throw_out_of_array_bounds();
                }
            }
        }
        boost::container::vector<T> out(static_cast<std::size_t>(s.volume), boost::container::default_init);
        if (s.volume == 0) {
            return array::from_vector_with_shape(std::move(out), s.view_shape);
        }
        std::int64_t run = s.source_strides[m - 1];
        const auto& last = s.mappings[m - 1].alternatives();
        const auto* last_slice = std::get_if<qen::index_mapping::slice_t>(&last);
        if ((last_slice != nullptr && last_slice->step == 1) || std::holds_alternative<qen::index_mapping::trivial_t>(last)) {
            // Consecutive positions on the last mapped axis join the runs past it.
            run *= static_cast<std::int64_t>(coordinates[m - 1].size());
            coordinates[m - 1].resize(1);
        }
        const T* packed = nullptr;
        if (s.source.is_packed() && !s.source.is_dynamic() && s.source.kind() != storage_kind::inline_value) {
            const byte_span bytes = s.source.data();
            const std::int64_t source_volume = s.source_extents.empty() ? 1 : s.source_strides[0] * s.source_extents[0];
            if (static_cast<std::int64_t>(bytes.size()) >= source_volume * std::int64_t(sizeof(T))) {
                packed = reinterpret_cast<const T*>(bytes.data());
            }
        }
        // An odometer over the mapped axes; each step copies one run of source elements.
        extent_list counter(m, 0);
        T* to = out.data();
        const std::int64_t runs = s.volume / run;
        for (std::int64_t r = 0; r < runs; ++r) {
            std::int64_t base = 0;
            for (std::size_t k = 0; k < m; ++k) {
                base += coordinates[k][static_cast<std::size_t>(counter[k])] * s.source_strides[k];
            }
            if (packed != nullptr) {
                std::memcpy(static_cast<void*>(to), packed + base, static_cast<std::size_t>(run) * sizeof(T));
            } else {
                for (std::int64_t j = 0; j < run; ++j) {
                    to[j] = s.source.template value<T>(base + j);
                }
            }
            to += run;
            for (std::size_t k = m; k-- > 0;) {
                if (++counter[k] < static_cast<std::int64_t>(coordinates[k].size())) {
                    break;
                }
                counter[k] = 0;
            }
        }
        return array::from_vector_with_shape(std::move(out), s.view_shape);
    }

    static array make(array source, const qen::shape& source_shape, mapping_list mappings) {
        metadata meta;
        meta.dtype = source.dtype();
        auto s = make_state(std::move(source), source_shape, std::move(mappings));
        meta.ndim = static_cast<std::uint8_t>(s->view_shape.size());
        meta.has_eval = true;
        return array::from_impl(strided_array{std::move(s)}, meta);
    }
};

// The view of a dynamic array (rows of differing shapes): row r is the source's row rows[r],
// indexed by the remaining items when it is read.
struct dynamic_strided_array {
    struct state_t {
        array source;
        qen::index_mapping rows;
        subscript_list rest;
    };
    std::shared_ptr<const state_t> state;

    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(state->rows.size())}; }
    template <class U>
    U raw(std::int64_t p) const {
        return subscript(p).template value<U>(0);
    }
    array subscript(std::int64_t i) const {
        const std::int64_t n = state->rows.size();
        if (i < 0 || i >= n) {
            throw index_out_of_bounds(i, n);
        }
        array row = state->source[state->rows[i]];
        if (state->rest.empty()) {
            return row;
        }
        return nd::subscript(std::move(row), state->rest);
    }
    array range(std::int64_t first, std::int64_t last) const {
        check_range(first, last, state->rows.size());
        return make(state->source, restrict_mapping(state->rows, first, last), state->rest);
    }

    static array make(array source, qen::index_mapping rows, subscript_list rest) {
        metadata meta;
        meta.ndim = source.ndim();
        meta.dtype = source.dtype();
        meta.is_dynamic = true;
        return array::from_impl(
            dynamic_strided_array{std::make_shared<const state_t>(state_t{std::move(source), std::move(rows), std::move(rest)})},
            meta);
    }
};

// The view of a non-dynamic array's leading axes; every dtype, numeric or not.
array make_strided_array(array source, const qen::shape& source_shape, mapping_list mappings) {
    for (const qen::index_mapping& m : mappings) {
        check_mapping(m);
    }
    const nd::dtype d = source.dtype();
    if (is_non_numeric(d)) {
        return strided_array<non_numeric_element>::make(std::move(source), source_shape, std::move(mappings));
    }
    return visit_numeric(d, [&]<class T>() {
        return strided_array<T>::make(std::move(source), source_shape, std::move(mappings));
    });
}

namespace {

// The shape of an array that is to be sliced: null arrays and arrays without dimensions fail.
qen::shape sliceable_shape(const array& a) {
    if (a.is_null()) {
        throw_null_array();
    }
    if (a.kind() == storage_kind::inline_value) {
        throw invalid_operation("Can't slice empty array.");
    }
    qen::shape s = a.holder()->shape();
    if (s.empty()) {
        throw invalid_operation("Can't slice empty array.");
    }
    return s;
}

}  // namespace

qen::shape subscript_shape(const qen::shape& shape, std::span<const qen::index_mapping> mappings) {
    const std::size_t n = shape.size(), k = mappings.size();
    if (n < k) {
        throw qen::out_of_range(static_cast<std::int64_t>(n), static_cast<std::int64_t>(k));
    }
    extent_list extents;
    extents.reserve(n);
    for (const qen::index_mapping& m : mappings) {
        if (m.kind() != qen::index_mapping_kind::single_index) {
            extents.push_back(m.size());
        }
    }
    for (std::size_t j = k; j < n; ++j) {
        extents.push_back(shape[j]);
    }
    return qen::shape(std::span<const std::int64_t>(extents.data(), extents.size()));
}

array index_first_axis(array a, qen::index_mapping mapping) {
    check_mapping(mapping);
    if (mapping.size() == 1) {
        const std::int64_t i = mapping[0];
        const std::int64_t n = a.size();
        if (i < 0 || i >= n) {
            throw index_out_of_bounds(i, n);
        }
    }
    if (const auto* t = std::get_if<qen::index_mapping::trivial_t>(&mapping.alternatives())) {
        return a.range_or_copy(0, t->count);
    }
    if (const auto* s = std::get_if<qen::index_mapping::slice_t>(&mapping.alternatives()); s != nullptr && s->step == 1) {
        // A start past the stop selects nothing, at the stop.
        return a.range_or_copy(std::min(s->start, s->stop), s->stop);
    }
    if (const auto* p = std::get_if<qen::index_mapping::single_index_t>(&mapping.alternatives())) {
        return a[p->value];
    }
    return make_single_strided_array(std::move(a), std::move(mapping));
}

array make_single_strided_array(array source, qen::index_mapping mapping) {
    if (source.is_dynamic()) {
        return dynamic_strided_array::make(std::move(source), std::move(mapping), {});
    }
    const qen::shape shape = sliceable_shape(source);
    mapping_list mappings;
    mappings.push_back(std::move(mapping));
    return make_strided_array(std::move(source), shape, std::move(mappings));
}

}  // namespace impl

qen::index_mapping subscript_item::resolve(std::int64_t extent) const {
    if (const auto* m = std::get_if<qen::index_mapping>(this)) {
        return *m;
    }
    const slice_spec& s = std::get<slice_spec>(*this);
    if (s.is_single()) {
        return qen::index_mapping::make_single_index(s.start.value_or(0));
    }
    if (s.start.value_or(0) < 0 || s.stop.value_or(0) < 0 || s.step < 0) {
        throw invalid_operation("Negative slice is not supported.");
    }
    if (s.step == 0) {
        throw invalid_operation("slice step cannot be zero");
    }
    // Both bounds are cut to the axis: a start past it selects nothing.
    const std::int64_t start = std::min(s.start.value_or(0), extent);
    const std::int64_t stop = s.stop ? std::min(*s.stop, extent) : extent;
    return qen::index_mapping::make_slice(start, std::max(start, stop), s.step);
}

bool subscript_item::is_trivial() const noexcept {
    const auto* s = std::get_if<slice_spec>(this);
    return s != nullptr && s->is_whole();
}

array subscript(array a, const subscript_item& item) {
    const qen::shape shape = impl::sliceable_shape(a);
    qen::index_mapping mapping = item.resolve(shape.front());
    return impl::index_first_axis(std::move(a), std::move(mapping));
}

array subscript(array a, const subscript_list& items) {
    if (items.empty()) {
        return a;
    }
    if (items.size() == 1) {
        return subscript(std::move(a), items.front());
    }
    if (a.is_dynamic()) {
        const qen::shape shape = impl::sliceable_shape(a);
        qen::index_mapping rows = items.front().resolve(shape.front());
        return impl::dynamic_strided_array::make(std::move(a), std::move(rows),
                                                 subscript_list(items.begin() + 1, items.end()));
    }
    if (a.is_null()) {
        impl::throw_null_array();
    }
    const qen::shape shape = a.shape();
    if (shape.size() < items.size()) {
        throw invalid_operation("Can't slice array with more dimensions");
    }
    impl::mapping_list mappings;
    for (std::size_t k = 0; k < items.size(); ++k) {
        mappings.push_back(items[k].resolve(shape[k]));
        if (const auto* p = std::get_if<qen::index_mapping::single_index_t>(&mappings.back().alternatives());
            p != nullptr && p->value < 0) {
            throw index_out_of_bounds(p->value, shape[k]);
        }
    }
    return impl::make_strided_array(std::move(a), shape, std::move(mappings));
}

array slice(array a, const slice_spec& spec) {
    if (spec.is_single()) {
        return subscript(std::move(a), subscript_item(spec));
    }
    if (spec.start.value_or(0) < 0 || spec.stop.value_or(0) < 0 || spec.step < 0) {
        throw invalid_operation("Negative slice is not supported.");
    }
    if (spec.step == 1) {
        const std::int64_t rows = a.size();
        const std::int64_t start = std::min(spec.start.value_or(0), rows);
        const std::int64_t stop = std::clamp(spec.stop.value_or(rows), start, rows);
        return a.range_or_copy(start, stop);
    }
    if (!a.is_dynamic() && a.is_packed()) {
        const nd::dtype d = a.dtype();
        return impl::slice_contiguous(d, std::move(a), spec);
    }
    return subscript(std::move(a), subscript_item(spec));
}

array array::range_or_copy(std::int64_t first, std::int64_t last) const {
    if (meta_.kind == storage_kind::null) {
        impl::throw_null_array();
    }
    if (is_scalar()) {
        throw invalid_operation("Can't slice empty array.");
    }
    if (holder()->has_range()) {
        try {
            return holder()->range(first, last);
        } catch (const invalid_operation&) {
            // A range its implementation cannot take is served by the view below.
        }
    }
    impl::check_range(first, last, size());
    qen::index_mapping rows = qen::index_mapping::make_slice(first, last, 1);
    if (meta_.is_dynamic) {
        return impl::dynamic_strided_array::make(*this, std::move(rows), {});
    }
    impl::mapping_list mappings;
    mappings.push_back(std::move(rows));
    return impl::make_strided_array(*this, shape(), std::move(mappings));
}

}  // namespace nd
