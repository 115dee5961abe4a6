// The lazy array of a one-operand element operation (casts, and the unary operations): it keeps
// its operand and applies a stateless element kernel when an element is read, a row taken, the
// array iterated, evaluated or copied. The bodies are in unary_expression.ipp, included only by
// the units that instantiate them.
#pragma once

#include "nd/array.hpp"

#include <type_traits>

namespace nd::impl {

// The element type a kernel K gives for an S element.
template <class S, class K>
using kernel_result_t = std::remove_cvref_t<std::invoke_result_t<const K&, const S&>>;

template <class S, class K>
struct unary_kernel_expression;

// The creator of unary expressions over S elements with kernel K: moves the operand into a new
// holder and returns an array of the kernel's result dtype. Checks nothing: the operand's
// elements must be of type S.
template <class S, class K>
struct unary_expression_builder {
    array operator()(array source) const;
};

}  // namespace nd::impl
