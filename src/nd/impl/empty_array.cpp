#include "nd/impl/empty_array.hpp"

#include "nd/impl/contiguous.hpp"
#include "nd/impl/scalar_array.hpp"

#include <array>
#include <utility>

namespace nd::impl {

namespace {

template <dtype D>
array build_empty(qen::shape shape) {
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(shape.size());
    meta.dtype = D;
    return array::from_impl(empty_array<D>{std::move(shape)}, meta);
}

template <std::size_t... I>
constexpr auto empty_makers(std::index_sequence<I...>) {
    return std::array<array (*)(qen::shape), sizeof...(I)>{&build_empty<static_cast<dtype>(I)>...};
}

constexpr auto makers = empty_makers(std::make_index_sequence<16>());

// The zero element of a dtype as a zero-dimensional array.
template <dtype D>
array zero_element() {
    if constexpr (D == dtype::str) {
        return array::from_string({});
    } else if constexpr (D == dtype::object) {
        return make_dict_array(dict());
    } else if constexpr (D == dtype::bytes) {
        return build_empty<D>(qen::shape());
    } else {
        return array::scalar(typename dtype_traits<D>::element_type{});
    }
}

}  // namespace

template <dtype D>
array empty_array<D>::subscript(std::int64_t) const {
    if (shape_.size() <= 1 && D != dtype::bytes) {
        return zero_element<D>();
    }
    return build_empty<D>(shape_.row_shape());
}

template <class S>
array empty_dynamic_multidimensional_array<S>::subscript(std::int64_t i) const {
    if (i < 0 || i >= rows) {
        throw_out_of_bounds(i, rows);
    }
    if constexpr (std::is_same_v<S, std::vector<qen::shape>>) {
        return make_empty_array(dtype_, (*shapes)[static_cast<std::size_t>(i)]);
    } else {
        return make_empty_array(dtype_, shapes->row_shape(i));
    }
}

template struct empty_dynamic_multidimensional_array<std::vector<qen::shape>>;
template struct empty_dynamic_multidimensional_array<qen::shape_array<unsigned int>>;

namespace {

template <class S>
array make_multidimensional(nd::dtype dtype, std::shared_ptr<const S> shapes, std::int64_t rows, const qen::shape& first) {
    metadata meta;
    meta.ndim = static_cast<std::uint8_t>(rows > 0 ? first.size() + 1 : 1);
    meta.dtype = dtype;
    meta.is_dynamic = true;
    return array::from_impl(empty_dynamic_multidimensional_array<S>{std::move(shapes), rows, dtype}, meta);
}

}  // namespace

}  // namespace nd::impl

namespace nd {

array make_empty_array(nd::dtype dtype, qen::shape shape) {
    if (code(dtype) > 15) {
        throw unknown_dtype();
    }
    return impl::makers[code(dtype)](std::move(shape));
}

array make_empty_dynamic_array(std::int64_t rows, nd::dtype dtype) {
    metadata meta;
    meta.ndim = 1;
    meta.dtype = dtype;
    meta.is_dynamic = true;
    return array::from_impl(impl::empty_dynamic_array{rows, dtype}, meta);
}

array make_empty_dynamic_array(nd::dtype dtype, std::vector<qen::shape> shapes) {
    const auto rows = static_cast<std::int64_t>(shapes.size());
    const qen::shape first = shapes.empty() ? qen::shape() : shapes.front();
    return impl::make_multidimensional(dtype, std::make_shared<const std::vector<qen::shape>>(std::move(shapes)), rows,
                                       first);
}

array make_empty_dynamic_array(nd::dtype dtype, qen::shape_array<unsigned int> table) {
    const std::int64_t rows = table.rows();
    const qen::shape first = rows > 0 ? table.row_shape(0) : qen::shape();
    return impl::make_multidimensional(dtype, std::make_shared<const qen::shape_array<unsigned int>>(std::move(table)),
                                       rows, first);
}

}  // namespace nd
