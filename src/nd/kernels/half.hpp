// The arithmetic view of element types for the numeric kernels, and the bulk conversions between
// float32 and the two 16-bit float types. The 16-bit types compute in float32 and are rounded
// back to 16 bits after every operation; every other type computes in itself.
#pragma once

#include "nd/convert.hpp"
#include "nd/f16.hpp"

#include <cstdint>

namespace nd::kernels {

using float16 = base::float16;
using bfloat16 = base::bfloat16;

template <class T>
struct arithmetic {
    using compute = T;
    static compute widen(T x) noexcept { return x; }
    static T narrow(compute x) noexcept { return x; }
};

template <class Format>
struct arithmetic<base::f16<Format>> {
    using compute = float;
    static float widen(base::f16<Format> x) noexcept { return x.to_float(); }
    static base::f16<Format> narrow(float x) noexcept { return base::f16<Format>::from_float(x); }
};

// f(i) for i in [0, n): in blocks of a fixed count, which the compiler vectorises at every
// optimisation level, then the rest one at a time.
template <class F>
[[gnu::always_inline]] inline void in_blocks(std::int64_t n, F f) noexcept {
    constexpr std::int64_t block = 16;
    std::int64_t i = 0;
    for (; i + block <= n; i += block) {
        for (std::int64_t k = 0; k < block; ++k) {
            f(i + k);
        }
    }
    for (; i < n; ++i) {
        f(i);
    }
}

// n elements converted as the element functions of f16.hpp do, bit for bit (NaN payloads,
// signalling NaNs and subnormals included). The float16 loops take the processor's half-precision
// conversions where it has them, with their NaN results fixed up.
void narrow_to_float16(const float* in, float16* out, std::int64_t n) noexcept;
void narrow_to_bfloat16(const float* in, bfloat16* out, std::int64_t n) noexcept;
void widen_float16(const float16* in, float* out, std::int64_t n) noexcept;
void widen_bfloat16(const bfloat16* in, float* out, std::int64_t n) noexcept;

// f(at, count, buffer) over [0, n) in chunks that fit a float32 buffer on the stack.
template <class F>
[[gnu::always_inline]] inline void through_float32(std::int64_t n, F f) noexcept {
    constexpr std::int64_t chunk = 512;
    alignas(32) float buffer[chunk];
    for (std::int64_t at = 0; at < n; at += chunk) {
        f(at, n - at < chunk ? n - at : chunk, buffer);
    }
}

// n elements converted by cast_conversion<S, T>: the bulk loops above for float32 and the
// 16-bit types (other types through float32), fixed-size blocks otherwise.
template <class S, class T>
void convert_block(const S* in, T* out, std::int64_t n) noexcept {
    if constexpr (std::is_same_v<S, float> && std::is_same_v<T, float16>) {
        narrow_to_float16(in, out, n);
    } else if constexpr (std::is_same_v<S, float> && std::is_same_v<T, bfloat16>) {
        narrow_to_bfloat16(in, out, n);
    } else if constexpr (std::is_same_v<S, float16> && std::is_same_v<T, float>) {
        widen_float16(in, out, n);
    } else if constexpr (std::is_same_v<S, bfloat16> && std::is_same_v<T, float>) {
        widen_bfloat16(in, out, n);
    } else if constexpr ((is_f16_v<S> || is_f16_v<T>) && !std::is_same_v<S, T>) {
        // Through float32 in chunks, as the element rule goes, with the bulk loops above.
        through_float32(n, [&](std::int64_t at, std::int64_t count, float* buffer) {
            convert_block<S, float>(in + at, buffer, count);
            convert_block<float, T>(buffer, out + at, count);
        });
    } else {
        constexpr cast_conversion<S, T> convert;
        in_blocks(n, [&](std::int64_t i) { out[i] = convert(in[i]); });
    }
}

}  // namespace nd::kernels
