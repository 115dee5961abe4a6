// One-dimensional dense arrays over a standard vector: the form in which vector functions,
// indexes and query functions hand out the elements they compute. They share every holder
// operation with the shaped dense arrays; the shape is the element count.
#pragma once

#include "nd/array.hpp"
#include "nd/impl/dense_array.hpp"

#include <type_traits>
#include <vector>

namespace nd {

// A packed one-dimensional array that takes the elements over (no copy).
template <class T>
array make_vector_array(std::vector<T> elements) {
    static_assert(!std::is_same_v<T, bool>, "std::vector<bool> has no contiguous elements");
    const qen::shape shape{static_cast<std::int64_t>(elements.size())};
    return array::from_vector_with_shape(std::move(elements), shape);
}

inline array from_float_vector(std::vector<float> elements) { return make_vector_array(std::move(elements)); }
inline array from_byte_vector(std::vector<std::uint8_t> elements) { return make_vector_array(std::move(elements)); }

}  // namespace nd
