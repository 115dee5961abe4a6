// The zero-dimensional object array that holds one dictionary handle in the array itself.
#pragma once

#include "nd/array.hpp"

#include <cstring>

namespace nd::impl {

struct scalar_array {
    dict value;

    qen::shape shape() const noexcept { return {}; }
    // The 16 bytes of the handle itself, where packed readers look for handles.
    byte_span data() const noexcept { return {reinterpret_cast<const std::uint8_t*>(&value), sizeof(dict)}; }
    template <class U>
    U raw(std::int64_t i) const {
        if (i < 0 || static_cast<std::size_t>(i + 1) * sizeof(U) > sizeof(dict)) {
            throw index_out_of_bounds(i, static_cast<std::int64_t>(sizeof(dict) / sizeof(U)));
        }
        U bits;
        std::memcpy(&bits, reinterpret_cast<const std::uint8_t*>(&value) + i * sizeof(U), sizeof(U));
        return bits;
    }
    array subscript(std::int64_t) const { return array(); }
};

}  // namespace nd::impl

namespace nd {

// A zero-dimensional object array holding d (the null dictionary allowed).
array make_dict_array(dict d);

}  // namespace nd
