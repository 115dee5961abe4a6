// The body of cast_from<S>: included only by the units of each source group.
#pragma once

#include "nd/cast/cast_kernel.hpp"
#include "nd/impl/unary_expression.ipp"

namespace nd::impl {

template <class S>
nd::array cast_from(cast_request& request) {
    nd::array source = std::move(request.array);
    return visit_dtype(request.target, [&]<class T>() { return casts::unary_expression_builder<S, T>{}(std::move(source)); });
}

}  // namespace nd::impl
