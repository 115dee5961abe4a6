#include "nd/vector/reduce.hpp"

#include "nd/cast/cast.hpp"
#include "nd/kernels/reduce.hpp"
#include "nd/vector/elements.hpp"

namespace nd {
namespace {

enum class reduction { max, min, sum, prod };

template <reduction R, class K>
K reduce_elements(std::span<const K> x) {
    if constexpr (R == reduction::max) {
        return kernels::amax(x);
    } else if constexpr (R == reduction::min) {
        return kernels::amin(x);
    } else if constexpr (R == reduction::sum) {
        return kernels::sum(x);
    } else {
        return kernels::prod(x);
    }
}

template <reduction R>
array reduce(array a) {
    a = eval(std::move(a));
    impl::require_numeric(a.dtype());
    const byte_span bytes = impl::evaluated_bytes(a);
    return visit_numeric(a.dtype(), [&]<class T>() {
        const impl::element_view<T> x(bytes);
        if constexpr (std::is_same_v<T, bool>) {
            // Bytes: or and and for sum and product, unsigned comparison for the extremes.
            if constexpr (R == reduction::sum) {
                return array::scalar(kernels::any_nonzero(x.span()));
            } else if constexpr (R == reduction::prod) {
                return array::scalar(kernels::all_nonzero(x.span()));
            } else {
                return array::scalar(reduce_elements<R>(x.span()) != 0);
            }
        } else {
            return array::scalar<T>(reduce_elements<R>(x.span()));
        }
    });
}

template <float (*Norm)(std::span<const float>) noexcept>
array float_norm(array a) {
    a = eval(cast(dtype::float32, std::move(a)));
    const impl::element_view<float> x(impl::evaluated_bytes(a));
    return array::scalar(Norm(x.span()));
}

}  // namespace

array amax(array a) { return reduce<reduction::max>(std::move(a)); }
array amin(array a) { return reduce<reduction::min>(std::move(a)); }
array sum(array a) { return reduce<reduction::sum>(std::move(a)); }
array prod(array a) { return reduce<reduction::prod>(std::move(a)); }

array l1_norm(array a) { return float_norm<kernels::l1_norm>(std::move(a)); }
array norm(array a) { return float_norm<kernels::l2_norm>(std::move(a)); }
array linf_norm(array a) { return float_norm<kernels::linf_norm>(std::move(a)); }

}  // namespace nd
