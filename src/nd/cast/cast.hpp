// Conversion of an array to another numeric dtype: a lazy array whose elements are the
// source's converted by the one element conversion rule, materialised by nd::eval.
#pragma once

#include "nd/array.hpp"

namespace nd {

// The array converted to `target`: an array already of that dtype comes back unchanged (whatever
// its dtype); a str, object or bytes target, and a str, object, bytes or unknown source, fail
// with nd::cannot_cast_dtype, an unknown target too; codes above 16 fail with that error or
// with nd::unknown_dtype. A None array is converted like any other and loses its None flag.
array cast(nd::dtype target, array a);

// The cast of a column value: a None value stays None, of the target dtype; otherwise nd::cast.
array cast_value(nd::dtype target, array a);

namespace impl {
// cast to the dtype of T.
template <class T>
array cast_to(array a) {
    return cast(dtype_of<T>, std::move(a));
}
}  // namespace impl

}  // namespace nd
