// The cast as a unary expression: its kernel for every pair of the 16 element types, the creator
// of each pair, and the request the entry hands to the dispatcher.
#pragma once

#include "nd/convert.hpp"
#include "nd/impl/unary_expression.hpp"

#include <type_traits>

namespace nd::impl {

// The kernel of a pair with str, object or bytes on a side: the target's empty value (zero, the
// empty string or span, the empty dictionary), and the dictionary itself from object to object.
// nd::cast never reaches these pairs.
template <class S, class T>
struct empty_value_conversion {
    T operator()(const S& s) const {
        if constexpr (std::is_same_v<S, T> && std::is_same_v<T, dict>) {
            return s;
        } else {
            return T{};
        }
    }
};

// The element kernel of the cast from S to T.
template <class S, class T>
using cast_kernel = std::conditional_t<is_numeric_element_v<S> && is_numeric_element_v<T>, cast_conversion<S, T>,
                                       empty_value_conversion<S, T>>;
template <class S, class T>
using make_cast_kernel = cast_kernel<S, T>;

namespace casts {
// The creator of the cast from S to T: the unary expression builder with the cast kernel.
template <class S, class T>
using unary_expression_builder = impl::unary_expression_builder<S, cast_kernel<S, T>>;
template <class S, class T>
using cast_creator = unary_expression_builder<S, T>;
template <class S, class T>
using cast_expression_builder = unary_expression_builder<S, T>;
}  // namespace casts

// What the entry hands to the dispatcher: the array (moved in) and the target dtype.
struct cast_request {
    nd::array array;
    nd::dtype target;
};

// The cast of request.array, whose elements are S, to request.target, through the creator of
// the pair; nd::unknown_dtype for a target code above 15. One instantiation per S, in the
// units of its source group.
template <class S>
nd::array cast_from(cast_request& request);

// Constructs in `result` the cast of the request's array, whose dtype is `source`;
// nd::unknown_dtype for a code above 15 on either side.
void cast_dispatcher(nd::array& result, nd::dtype source, cast_request& request);

}  // namespace nd::impl
