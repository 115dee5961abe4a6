// Bytes owned by someone else (storage reads, decoded samples, mapped files) presented as arrays
// without copying: a run of elements of one dtype, or a dense row-major array of any shape. Rows,
// ranges and iterators are views sharing the same owner.
#pragma once

#include "nd/array.hpp"
#include "runtime/base/buffer.hpp"

namespace nd {

// An array over the bytes: dtype object gives the None array (no bytes) or a dictionary scalar
// over one serialised dictionary; numeric dtypes need exactly volume x width bytes.
array make_buffer_array(base::read_buffer bytes, const qen::shape& shape, nd::dtype dtype);
// A one-dimensional array over the bytes (trailing bytes that make no whole element are ignored).
// Object arrays are never built over raw bytes.
array make_flat_buffer_array(base::read_buffer bytes, nd::dtype dtype);

// A dictionary that keeps the JSON text of one object and parses it when used.
dict make_unsafe_serialized_dict(base::read_buffer text);

}  // namespace nd
