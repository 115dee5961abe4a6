// Integer arithmetic that wraps at the element width, as the engine's integer results do,
// without the undefined behaviour of signed overflow or of promotion to int.
#pragma once

#include <type_traits>

namespace nd::kernels {

template <class T>
using wide_unsigned_t =
    std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;

template <class T>
T wrapping_add(T a, T b) noexcept {
    using U = std::make_unsigned_t<T>;
    using W = wide_unsigned_t<T>;
    return T(U(W(U(a)) + W(U(b))));
}

template <class T>
T wrapping_mul(T a, T b) noexcept {
    using U = std::make_unsigned_t<T>;
    using W = wide_unsigned_t<T>;
    return T(U(W(U(a)) * W(U(b))));
}

}  // namespace nd::kernels
