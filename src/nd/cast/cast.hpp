// Conversion of an array to another numeric dtype: a lazy array whose elements are the
// source's converted by the one element conversion rule, materialised by nd::eval.
#pragma once

#include "nd/array.hpp"

namespace nd {

// The array converted to `target`; an array already of that dtype comes back unchanged.
// str, object, bytes and unknown, as source or target, fail with nd::cannot_cast_dtype.
array cast(nd::dtype target, array a);

namespace impl {
// cast to the dtype of T.
template <class T>
array cast_to(array a) {
    return cast(dtype_of<T>, std::move(a));
}
}  // namespace impl

}  // namespace nd
