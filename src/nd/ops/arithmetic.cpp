#include "nd/ops/arithmetic.hpp"

#include "nd/cast/cast.hpp"
#include "nd/convert.hpp"
#include "nd/kernels/wrapping.hpp"
#include "nd/vector/elements.hpp"

#include <boost/container/vector.hpp>

namespace nd {
namespace {

// Both operands brought to T and evaluated, then combined element by element; the result is
// dense (a scalar stays an inline scalar).
template <class T, class Op>
array combine(array left, array right, Op op) {
    left = eval(cast(dtype_of<T>, std::move(left)));
    right = eval(cast(dtype_of<T>, std::move(right)));
    const qen::shape ls = left.shape();
    const qen::shape rs = right.shape();
    if (ls.size() != 0 && rs.size() != 0 && !(ls == rs)) {
        throw invalid_operation("Can't apply operation on arrays with different shapes.");
    }
    const impl::element_view<T> a(impl::evaluated_bytes(left));
    const impl::element_view<T> b(impl::evaluated_bytes(right));
    auto element = [](const impl::element_view<T>& v, std::size_t i) {
        T x;
        std::memcpy(&x, v.data() + (v.size() == 1 ? 0 : i), sizeof(T));
        return x;
    };
    if (ls.size() == 0 && rs.size() == 0) {
        if (a.size() == 0 || b.size() == 0) {
            throw invalid_operation("Null array");
        }
        return array::scalar<T>(op(element(a, 0), element(b, 0)));
    }
    const qen::shape& shape = ls.size() != 0 ? ls : rs;
    const std::size_t count = std::size_t(shape.volume());
    if ((ls.size() != 0 && a.size() < count) || (rs.size() != 0 && b.size() < count) ||
        (ls.size() == 0 && a.size() == 0) || (rs.size() == 0 && b.size() == 0)) {
        throw invalid_operation("Can't apply operation on arrays with different shapes.");
    }
    boost::container::vector<T> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = op(element(a, ls.size() == 0 ? 0 : i), element(b, rs.size() == 0 ? 0 : i));
    }
    return array::from_vector_with_shape(std::move(out), shape);
}

void check_operands(const array& left, const array& right) {
    if (left.is_null() || right.is_null()) {
        throw invalid_operation("Null array");
    }
}

template <class T>
T multiply_elements(T a, T b) {
    if constexpr (std::is_same_v<T, bool>) {
        return a && b;
    } else if constexpr (std::is_integral_v<T>) {
        return kernels::wrapping_mul(a, b);
    } else if constexpr (is_f16_v<T>) {
        return T::from_float(a.to_float() * b.to_float());
    } else {
        return a * b;
    }
}

template <class T>
T divide_elements(T a, T b) {
    if constexpr (is_f16_v<T>) {
        return T::from_float(a.to_float() / b.to_float());
    } else {
        return a / b;
    }
}

}  // namespace

array multiplies(array left, array right) {
    const nd::dtype d = promote(left.dtype(), right.dtype());
    if (is_non_numeric(d)) {
        throw_non_numeric(d);
    }
    if (d == dtype::unknown) {
        throw unknown_dtype();
    }
    if (left.is_none() || right.is_none()) {
        return left;
    }
    check_operands(left, right);
    return visit_numeric(d, [&]<class T>() {
        return combine<T>(std::move(left), std::move(right), multiply_elements<T>);
    });
}

array divides(array left, array right) {
    const nd::dtype promoted = promote(left.dtype(), right.dtype());
    if (!is_numeric(promoted)) {
        throw_non_numeric(promoted);
    }
    if (left.is_none() || right.is_none()) {
        return left;
    }
    check_operands(left, right);
    return visit_numeric(division_dtype_table[code(promoted)], [&]<class T>() -> array {
        if constexpr (std::is_floating_point_v<T> || is_f16_v<T>) {
            return combine<T>(std::move(left), std::move(right), divide_elements<T>);
        } else {
            throw base::internal_error("division dtype {} is not floating", dtype_name(dtype_of<T>));
        }
    });
}

array divide(array left, array right) { return divides(std::move(left), std::move(right)); }

}  // namespace nd
