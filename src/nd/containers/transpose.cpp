#include "nd/containers/transpose.hpp"

#include "nd/cast/cast.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/vector/elements.hpp"

#include <boost/container/vector.hpp>

#include <bit>

namespace nd {
namespace impl {

// A (C, R) view of a (R, C) source: flat index k is source element (k mod R, k div R).
template <class T>
struct transposed_array {
    array source;
    qen::shape shape_;

    std::int64_t columns() const noexcept { return shape_[0]; }  // C: the result's rows
    std::int64_t rows() const noexcept { return shape_[1]; }     // R: the source's rows

    qen::shape shape() const { return shape_; }

    template <class U>
    U raw(std::int64_t k) const {
        const std::int64_t c = columns(), r = rows();
        if (k < 0 || k >= c * r) {
            throw index_out_of_bounds(k, c * r);
        }
        if constexpr (sizeof(U) == sizeof(T)) {
            return std::bit_cast<U>(source.value<T>((k % r) * c + k / r));
        } else {
            // At another width the element is read through its row, as a converted value.
            return subscript(k / r).template value<U>(k % r);
        }
    }

    array subscript(std::int64_t i) const {
        const std::int64_t c = columns(), r = rows();
        if (i < 0 || i >= c) {
            throw index_out_of_bounds(i, c);
        }
        boost::container::vector<T> row(static_cast<std::size_t>(r), boost::container::default_init);
        for (std::int64_t j = 0; j < r; ++j) {
            row[static_cast<std::size_t>(j)] = source.value<T>(j * c + i);
        }
        return array::from_vector_with_shape(std::move(row), qen::shape{r});
    }

    array eval() const {
        const std::int64_t c = columns(), r = rows();
        const array evaluated = nd::eval(impl::cast_to<T>(source));
        const element_view<T> from(evaluated_bytes(evaluated));
        if (std::int64_t(from.size()) < c * r) {
            throw invalid_dynamic_eval_shapes_missmatch();
        }
        using K = kernel_element_t<T>;
        boost::container::vector<T> out(static_cast<std::size_t>(c * r), boost::container::default_init);
        K* to = reinterpret_cast<K*>(out.data());
        for (std::int64_t i = 0; i < c; ++i) {
            for (std::int64_t j = 0; j < r; ++j) {
                to[i * r + j] = from.data()[j * c + i];
            }
        }
        return array::from_vector_with_shape(std::move(out), shape_);
    }
};

}  // namespace impl

array transpose(array a) {
    if (a.is_null()) {
        throw invalid_operation("Null array");
    }
    const qen::shape s = a.shape();
    if (s.size() != 2) {
        throw invalid_operation("Transpose can be applied only on 2-dimensional array.");
    }
    impl::require_numeric(a.dtype());
    metadata meta;
    meta.ndim = 2;
    meta.dtype = a.dtype();
    meta.is_dynamic = a.is_dynamic();
    meta.has_eval = true;
    const qen::shape swapped{s[1], s[0]};
    return visit_numeric(a.dtype(), [&]<class T>() {
        return array::from_impl(impl::transposed_array<T>{std::move(a), swapped}, meta);
    });
}

}  // namespace nd
