#include "nd/stack/vstack.hpp"

#include "nd/impl/dense_array.hpp"
#include "nd/impl/gather.hpp"
#include "nd/impl/view_read.hpp"

#include <boost/container/vector.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace nd::impl {

std::size_t vstacked_list_array_base::member(std::int64_t r) const {
    if (r < 0 || r >= rows()) {
        throw index_out_of_bounds(r, rows());
    }
    const auto it = std::upper_bound(row_offsets.begin(), row_offsets.end(), r);
    return static_cast<std::size_t>(it - row_offsets.begin()) - 1;
}

array vstacked_list_array_base::row(std::int64_t r) const {
    const std::size_t k = member(r);
    return arrays[k][r - row_offsets[k]];
}

template <class T>
struct vstacked_list_array {
    std::shared_ptr<const vstacked_list_array_base> p;

    qen::shape shape() const { return p->shape; }

    // The member and member-local flat index of flat element i.
    std::pair<const array*, std::int64_t> locate(std::int64_t i) const {
        const std::int64_t volume = p->rows() * p->row_size;
        if (i < 0 || i >= volume) {
            throw index_out_of_bounds(i, volume);
        }
        const std::int64_t r = i / p->row_size;
        const std::size_t k = p->member(r);
        return {&p->arrays[k], (r - p->row_offsets[k]) * p->row_size + i % p->row_size};
    }

    template <class U>
    U raw(std::int64_t i) const {
        if constexpr (is_numeric_element_v<T>) {
            const auto [member, local] = locate(i);
            return view_raw<T, U>(member->template value<T>(local));
        } else {
            throw_non_numeric(dtype_of<T>);
        }
    }

    dict dict_value(std::int64_t i) const {
        if constexpr (std::is_same_v<T, dict>) {
            const auto [member, local] = locate(i);
            return member->template value<dict>(local);
        } else {
            throw invalid_operation("Can't convert array value to dict.");
        }
    }

    array subscript(std::int64_t r) const { return p->row(r); }

    // The members' elements back to back, each member copied by its own volume.
    void copy_data(std::span<std::uint8_t> target) const
        requires is_numeric_element_v<T>
    {
        const auto total = static_cast<std::size_t>(p->rows() * p->row_size) * sizeof(T);
        if (target.size() < total) {
            throw invalid_operation(fmt::format("Can't copy {} bytes into a buffer of {} bytes.", total, target.size()));
        }
        std::size_t at = 0;
        for (const array& member : p->arrays) {
            const auto bytes = static_cast<std::size_t>(member.size() * p->row_size) * sizeof(T);
            if (bytes != 0) {
                nd::copy_data(member, target.subspan(at, bytes));
            }
            at += bytes;
        }
    }

    array eval() const {
        if constexpr (is_numeric_element_v<T>) {
            boost::container::vector<T> out(static_cast<std::size_t>(p->rows() * p->row_size),
                                            boost::container::default_init);
            copy_data(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size() * sizeof(T)));
            return array::from_vector_with_shape(std::move(out), p->shape);
        } else {
            metadata meta;
            meta.ndim = static_cast<std::uint8_t>(p->shape.size());
            meta.dtype = dtype_of<T>;
            return gather_non_numeric(array::from_impl(vstacked_list_array{p}, meta));
        }
    }
};

// Rows of members of differing shapes. Flat reads split the index by the stored shape: the element
// pos of row i / R, with R the product of the stored dimensions after the first.
struct dynamic_vstacked_list_array {
    std::shared_ptr<const vstacked_list_array_base> p;

    qen::shape shape() const { return p->shape; }

    template <class U>
    U raw(std::int64_t i) const {
        const std::int64_t volume = p->rows() * p->row_size;
        if (i < 0 || i >= volume) {
            throw index_out_of_bounds(i, volume);
        }
        return p->row(i / p->row_size).template value<U>(i % p->row_size);
    }

    array subscript(std::int64_t r) const { return p->row(r); }
};

namespace {

qen::shape reported_shape(const array& a) {
    if (a.is_null()) {
        throw_null_array();
    }
    return a.kind() == storage_kind::inline_value ? qen::shape() : a.holder()->shape();
}

bool same_row_shape(const qen::shape& a, const qen::shape& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t k = 1; k < a.size(); ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

bool same_dims_after_first(const qen::shape& a, const qen::shape& b) {
    const std::size_t n = a.empty() ? 0 : a.size() - 1, m = b.empty() ? 0 : b.size() - 1;
    if (n != m) {
        return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

std::shared_ptr<vstacked_list_array_base> make_base(std::vector<array> arrays, std::shared_ptr<const void> owner,
                                                    bool keep_row_shape) {
    auto base = std::make_shared<vstacked_list_array_base>();
    base->arrays = std::move(arrays);
    base->owner = std::move(owner);
    base->row_offsets.reserve(base->arrays.size());
    std::int64_t total = 0;
    for (const array& a : base->arrays) {
        base->row_offsets.push_back(total);
        total += a.size();
    }
    const qen::shape first = reported_shape(base->arrays.front());
    base->shape = keep_row_shape ? first.with_front(total) : qen::shape{total};
    base->row_size = keep_row_shape ? first.row_shape().volume() : 1;
    return base;
}

array make_static(nd::dtype d, std::shared_ptr<const vstacked_list_array_base> base) {
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(base->shape.size());
    meta.dtype = d;
    meta.has_eval = true;
    meta.has_copy_data = is_numeric(d);
    return visit_dtype(d, [&]<class T>() { return array::from_impl(vstacked_list_array<T>{std::move(base)}, meta); });
}

array make_dynamic(std::uint8_t ndim, nd::dtype d, std::shared_ptr<const vstacked_list_array_base> base) {
    metadata meta;
    meta.ndim = ndim;
    meta.dtype = d;
    meta.is_dynamic = true;
    return array::from_impl(dynamic_vstacked_list_array{std::move(base)}, meta);
}

}  // namespace

array make_vstacked_array(nd::dtype d, array a, array b) {
    if (code(d) >= 16) {
        throw_unknown_dtype();
    }
    std::vector<array> arrays;
    arrays.reserve(2);
    arrays.push_back(std::move(a));
    arrays.push_back(std::move(b));
    return make_static(d, make_base(std::move(arrays), {}, true));
}

}  // namespace nd::impl

namespace nd {

array vstack(std::vector<array> arrays, std::shared_ptr<const void> owner) {
    if (arrays.empty()) {
        return {};
    }
    if (arrays.size() == 1) {
        return std::move(arrays.front());
    }
    const qen::shape first = impl::reported_shape(arrays.front());
    const nd::dtype d = arrays.front().dtype();
    bool dynamic = false;
    for (const array& a : arrays) {
        const qen::shape s = impl::reported_shape(a);
        dynamic = dynamic || a.is_dynamic();
        if (a.dtype() != d) {
            throw invalid_operation("Can't stack arrays with different dtypes.");
        }
        if (!impl::same_row_shape(s, first)) {
            dynamic = true;
            if (s.size() != first.size()) {
                throw invalid_operation("Can't stack arrays with different dimensions.");
            }
        }
    }
    if (code(d) >= 16) {
        throw_unknown_dtype();
    }
    const std::uint8_t ndim = arrays.front().ndim();
    auto base = impl::make_base(std::move(arrays), std::move(owner), true);
    return dynamic ? impl::make_dynamic(ndim, d, std::move(base)) : impl::make_static(d, std::move(base));
}

array vstack(array a, array b) {
    if (a.dtype() != b.dtype()) {
        throw invalid_operation("Can't stack arrays with different dtypes.");
    }
    const qen::shape sa = impl::reported_shape(a);
    const qen::shape sb = impl::reported_shape(b);
    if (a.is_dynamic() || b.is_dynamic() || !impl::same_dims_after_first(sa, sb)) {
        const std::uint8_t ndim = a.ndim();
        const nd::dtype d = a.dtype();
        std::vector<array> arrays;
        arrays.reserve(2);
        arrays.push_back(std::move(a));
        arrays.push_back(std::move(b));
        return impl::make_dynamic(ndim, d, impl::make_base(std::move(arrays), {}, false));
    }
    const nd::dtype d = a.dtype();
    return impl::make_vstacked_array(d, std::move(a), std::move(b));
}

}  // namespace nd
