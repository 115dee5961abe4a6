#include "nd/sliced_array.hpp"

#include "nd/impl/dense_array.hpp"
#include "nd/impl/gather.hpp"
#include "nd/impl/view_read.hpp"

#include <boost/container/vector.hpp>

#include <algorithm>
#include <cstring>

namespace nd::impl {
namespace {

// ceil((stop - start) / step) when positive, else 0; exact for every 64-bit input.
std::int64_t axis_length(std::int64_t start, std::int64_t stop, std::int64_t step) {
    if (step > 0) {
        if (stop <= start) return 0;
        const std::uint64_t distance = std::uint64_t(stop) - std::uint64_t(start);
        return static_cast<std::int64_t>((distance - 1) / std::uint64_t(step) + 1);
    }
    if (stop >= start) return 0;
    const std::uint64_t distance = std::uint64_t(start) - std::uint64_t(stop);
    return static_cast<std::int64_t>((distance - 1) / (std::uint64_t(0) - std::uint64_t(step)) + 1);
}

qen::shape shape_of_source(const array& a) {
    if (a.is_null()) {
        throw_null_array();
    }
    if (a.kind() == storage_kind::inline_value) {
        return qen::shape();
    }
    return a.holder()->shape();
}

qen::shape make_shape(const qen::shape::extents_type& extents) {
    return qen::shape(std::span<const std::int64_t>(extents.data(), extents.size()));
}

bool has_single(const slice_list& list) {
    for (const slice_spec& s : list) {
        if (s.is_single()) return true;
    }
    return false;
}

}  // namespace

slice_mapper::slice_mapper(qen::shape view, qen::shape source, axis_slice_list list)
    : shape(std::move(view)), source_shape(std::move(source)), slices(std::move(list)) {
    if (shape.size() != source_shape.size()) {
        throw shape_dimensions_do_not_match(static_cast<long long>(shape.size()), static_cast<long long>(source_shape.size()));
    }
    if (slices.size() != shape.size()) {
        throw shape_dimensions_do_not_match(static_cast<long long>(slices.size()), static_cast<long long>(shape.size()));
    }
}

std::pair<std::int64_t, std::int64_t> slice_mapper::volumes() const noexcept {
    return {source_shape.volume(), shape.volume()};
}

std::int64_t slice_mapper::source_index(std::int64_t i) const noexcept {
    // Digits of i in the view's shape, last axis fastest; the source stride grows the same way.
    std::int64_t j = 0, stride = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        const std::int64_t extent = shape[k];
        const std::int64_t digit = extent == 0 ? 0 : i % extent;
        i = extent == 0 ? 0 : i / extent;
        j += (slices[k].start + digit * slices[k].step) * stride;
        stride *= source_shape[k];
    }
    return j;
}

template <class T>
void slice_mapper::copy_elements(const T* source, T* out) const {
    const std::size_t n = shape.size();
    if (shape.volume() == 0) {
        return;
    }
    if (n == 0) {
        *out = *source;
        return;
    }
    qen::shape::extents_type strides(n, 1);
    for (std::size_t k = n - 1; k-- > 0;) {
        strides[k] = strides[k + 1] * source_shape[k + 1];
    }
    // An odometer over every axis but the last; the last axis is one strided (or copied) run.
    qen::shape::extents_type counter(n, 0);
    const std::int64_t run = shape[n - 1];
    const std::int64_t last_step = slices[n - 1].step;
    std::int64_t base = 0;
    for (std::size_t k = 0; k < n; ++k) {
        base += slices[k].start * strides[k];
    }
    const std::int64_t rows = shape.volume() / run;
    for (std::int64_t r = 0; r < rows; ++r) {
        const T* from = source + base;
        if (last_step == 1) {
            std::memcpy(static_cast<void*>(out), from, static_cast<std::size_t>(run) * sizeof(T));
        } else {
            for (std::int64_t p = 0; p < run; ++p) {
                out[p] = from[p * last_step];
            }
        }
        out += run;
        for (std::size_t k = n - 1; k-- > 0;) {
            base += slices[k].step * strides[k];
            if (++counter[k] < shape[k]) {
                break;
            }
            base -= counter[k] * slices[k].step * strides[k];
            counter[k] = 0;
        }
    }
}

template <class T, class I>
sliced_array<T, I>::sliced_array(array from, slice_list& list) : source(std::move(from)) {
    const qen::shape source_shape = shape_of_source(source);
    const std::size_t n = source_shape.size();
    if (list.size() > n) {
        throw shape_dimensions_do_not_match(static_cast<long long>(n), static_cast<long long>(list.size()));
    }
    while (list.size() < n) {
        list.push_back(slice_spec{});
    }
    qen::shape::extents_type extents(n, 0);
    slices.resize(n);
    bool reversed = false;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t len = source_shape[k];
        const slice_spec& s = list[k];
        const std::int64_t step = s.step;
        if (step == 0) {
            throw invalid_operation("slice step cannot be zero");
        }
        std::int64_t start = s.start ? (*s.start < 0 ? *s.start + len : *s.start) : (step > 0 ? 0 : len - 1);
        // Empty before the axis (backwards) or past it (forwards).
        if ((step < 0 && start < 0) || (step > 0 && start >= len)) {
            slices[k] = {step, start};
            continue;
        }
        start = std::clamp<std::int64_t>(start, 0, std::max<std::int64_t>(0, len - 1));
        std::int64_t stop;
        if (s.stop) {
            stop = *s.stop >= 0 ? std::min(*s.stop, len) : std::max<std::int64_t>(*s.stop + len, -1);
        } else {
            stop = step > 0 ? len : -1;
        }
        extents[k] = len == 0 ? 0 : axis_length(start, stop, step);
        slices[k] = {step, start};
        reversed = reversed || step < 0;
    }
    view_shape = make_shape(extents);
    needs_mapping = reversed || !(view_shape == source_shape);
}

template <class T, class I>
std::int64_t sliced_array<T, I>::source_index(std::int64_t i) const {
    const std::int64_t volume = view_shape.volume();
    if (i < 0 || i >= volume) {
        throw index_out_of_bounds(i, volume);
    }
    if (!needs_mapping) {
        return i;
    }
    return slice_mapper(view_shape, shape_of_source(source), slices).source_index(i);
}

template <class T, class I>
template <class U>
U sliced_array<T, I>::raw(std::int64_t i) const {
    if constexpr (is_numeric_element_v<T>) {
        return view_raw<T, U>(source.template value<T>(source_index(i)));
    } else {
        throw_non_numeric(dtype_of<T>);
    }
}

template <class T, class I>
dict sliced_array<T, I>::dict_value(std::int64_t i) const {
    if constexpr (std::is_same_v<T, dict>) {
        return source.template value<dict>(source_index(i));
    } else {
        throw invalid_operation("Can't convert array value to dict.");
    }
}

template <class T, class I>
array sliced_array<T, I>::subscript(std::int64_t i) const {
    const std::int64_t rows = view_shape.empty() ? 0 : view_shape[0];
    if (i < 0 || i >= rows) {
        throw index_out_of_bounds(i, rows);
    }
    if (!needs_mapping) {
        return source[i];
    }
    const std::int64_t j = slices[0].start + i * slices[0].step;
    if (view_shape.size() < 2) {
        return source[j];
    }
    array row = source[j];
    qen::shape shape = view_shape.subshape(1);
    axis_slice_list rest(slices.begin() + 1, slices.end());
    bool reversed = false;
    for (const axis_slice& s : rest) {
        reversed = reversed || s.step < 0;
    }
    const bool mapped = reversed || !(shape_of_source(row) == shape);
    return make_sliced_view(sliced_array(std::move(row), std::move(shape), std::move(rest), mapped));
}

template <class T, class I>
array sliced_array<T, I>::eval() const {
    if constexpr (!is_numeric_element_v<T>) {
        return gather_non_numeric(make_sliced_view(sliced_array(*this)));
    } else {
        if (!needs_mapping) {
            return nd::eval(source);
        }
        const slice_mapper mapper(view_shape, shape_of_source(source), slices);
        const auto [source_volume, volume] = mapper.volumes();
        boost::container::vector<T> out(static_cast<std::size_t>(volume), boost::container::default_init);
        if (volume > 0) {
            if (source.is_packed() && !source.is_dynamic() && source.kind() != storage_kind::inline_value &&
                static_cast<std::int64_t>(source.data().size()) >= source_volume * std::int64_t(sizeof(T))) {
                mapper.copy_elements(reinterpret_cast<const T*>(source.data().data()), out.data());
            } else {
                for (std::int64_t i = 0; i < volume; ++i) {
                    out[static_cast<std::size_t>(i)] = source.template value<T>(mapper.source_index(i));
                }
            }
        }
        return array::from_vector_with_shape(std::move(out), view_shape);
    }
}

template <class T, class I>
array make_sliced_view(sliced_array<T, I>&& view) {
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(view.view_shape.size());
    meta.dtype = dtype_of<T>;
    meta.has_eval = true;
    return array::from_impl(std::move(view), meta);
}

array make_sliced_array(array source, slice_list slices) {
    if (has_single(slices)) {
        subscript_list items(slices.begin(), slices.end());
        return nd::subscript(std::move(source), items);
    }
    return visit_dtype(source.dtype(), [&]<class T>() {
        return make_sliced_view(sliced_array<T, std::int64_t>(std::move(source), slices));
    });
}

array slice_contiguous(nd::dtype d, array source, const slice_spec& spec) {
    if (code(d) >= 16) {
        throw_unknown_dtype();
    }
    slice_list list{spec};
    return make_sliced_array(std::move(source), std::move(list));
}

}  // namespace nd::impl

namespace nd {

array flip_axes(array source, const std::vector<bool>& mask) {
    const std::size_t m = std::min<std::size_t>(mask.size(), source.ndim());
    slice_list list;
    for (std::size_t k = 0; k < m; ++k) {
        list.push_back(slice_spec{std::nullopt, std::nullopt, mask[k] ? -1 : 1});
    }
    return visit_numeric(source.dtype(), [&]<class T>() {
        return impl::make_sliced_view(impl::sliced_array<T, std::int64_t>(std::move(source), list));
    });
}

}  // namespace nd
