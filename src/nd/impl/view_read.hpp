// The raw reads of lazy views: an element read in its own width gives its bits, a read of another
// width the element converted to that width's integer.
#pragma once

#include "nd/convert.hpp"

#include <bit>
#include <type_traits>

namespace nd::impl {

template <class T, class U>
U view_raw(T v) {
    if constexpr (sizeof(U) == sizeof(T)) {
        if constexpr (std::is_same_v<T, bool>) return U(v);
        else return std::bit_cast<U>(v);
    } else if constexpr (std::is_same_v<T, bool> || (std::is_integral_v<T> && std::is_unsigned_v<T>)) {
        return convert_element<T, U>(v);
    } else {
        // Signed and floating elements convert through the signed integer of the width, so that
        // -1 reads as all bits set.
        return static_cast<U>(convert_element<T, std::make_signed_t<U>>(v));
    }
}

}  // namespace nd::impl
