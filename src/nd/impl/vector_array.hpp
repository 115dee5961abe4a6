// Small array implementations: owned vectors of 32-bit unsigned integers (also the extents of a
// shape as an array), and an array carrying a transform list alongside its source.
#pragma once

#include "nd/array.hpp"

#include <vector>

namespace nd::impl {

// A source array plus a list of integers that travels with it; operations go to the source.
struct array_with_transform {
    array source;
    std::vector<std::int32_t> transform;

    qen::shape shape() const { return source.shape(); }
    template <class U>
    U raw(std::int64_t v) const {
        const std::int64_t stride = source.shape().row_volume();
        return source[v / stride].template value<U>(v % stride);
    }
    array subscript(std::int64_t i) const { return source[i]; }
    array eval() const { return nd::eval(source); }
};

}  // namespace nd::impl

namespace nd {

// A dense uint32 array of shape (n) that takes the values over.
array make_uint32_vector_array(std::vector<unsigned int> values);
// The array with a transform attached; a null source fails with "Null array".
array make_array_with_transform(array source, std::vector<std::int32_t> transform);
// The extents of an array's shape as a uint32 array (low 32 bits of each extent).
array shape_to_array(const array& a);

}  // namespace nd
