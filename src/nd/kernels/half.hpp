// The arithmetic view of element types for the numeric kernels: the two 16-bit float types
// compute in float32 and are rounded back to 16 bits after every operation; every other type
// computes in itself.
#pragma once

#include "nd/f16.hpp"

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

}  // namespace nd::kernels
