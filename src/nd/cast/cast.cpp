#include "nd/cast/cast.hpp"

#include "nd/convert.hpp"
#include "nd/kernels/half.hpp"
#include "nd/vector/elements.hpp"

#include <boost/container/vector.hpp>

#include <bit>

namespace nd {
namespace {

// Element i of the source read as S and converted to T: the one conversion of this array.
template <class S, class T>
struct cast_array {
    array source;

    qen::shape shape() const { return source.shape(); }

    template <class U>
    U raw(std::int64_t i) const {
        const T value = convert_element<S, T>(source.value<S>(i));
        if constexpr (sizeof(U) == sizeof(T)) {
            return std::bit_cast<U>(value);
        } else {
            return convert_element<T, U>(value);
        }
    }

    array subscript(std::int64_t i) const { return cast(dtype_of<T>, source[i]); }

    array eval() const {
        const array evaluated = nd::eval(source);
        const impl::element_view<S> from(impl::evaluated_bytes(evaluated));
        // Every element is written below: no zero fill first (for element types without a default value).
        boost::container::vector<T> out(from.size(), boost::container::default_init);
        if constexpr (std::is_same_v<S, bool>) {
            for (std::size_t i = 0; i < from.size(); ++i) {
                out[i] = convert_element<bool, T>(from.data()[i] != 0);  // any nonzero byte is true
            }
        } else {
            kernels::convert_block<S, T>(from.data(), out.data(), static_cast<std::int64_t>(from.size()));
        }
        return array::from_vector_with_shape(std::move(out), evaluated.shape());
    }
};

}  // namespace

array cast(nd::dtype target, array a) {
    const nd::dtype source = a.dtype();
    if (target == source) {
        return a;
    }
    if (code(source) > code(dtype::unknown)) {
        throw unknown_dtype();
    }
    if (!is_numeric(source) || !is_numeric(target)) {
        throw cannot_cast_dtype(dtype_name(source), dtype_name(target));
    }
    if (a.is_none()) {
        return make_none_array(target, a.ndim());
    }
    metadata meta;
    meta.ndim = a.ndim();
    meta.dtype = target;
    meta.is_dynamic = a.is_dynamic();
    meta.has_eval = true;
    return visit_numeric(source, [&]<class S>() {
        return visit_numeric(target, [&]<class T>() {
            return array::from_impl(cast_array<S, T>{std::move(a)}, meta);
        });
    });
}

}  // namespace nd
