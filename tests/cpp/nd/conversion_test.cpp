// The one element conversion, row by row over worked values: each row is checked through
// cast_conversion and through nd::array::value<T> on a scalar and on a dense array.
#include "nd/array.hpp"
#include "nd/cast/cast.hpp"
#include "nd/convert.hpp"
#include "nd/impl/dense_array.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using nd::dtype;

constexpr std::uint64_t f64(double v) { return std::bit_cast<std::uint64_t>(v); }
constexpr std::uint64_t f32(float v) { return std::bit_cast<std::uint32_t>(v); }
constexpr std::uint64_t i64(std::int64_t v) { return static_cast<std::uint64_t>(v); }

// The bits of a value of element type T, zero-extended.
template <class T>
std::uint64_t bits_of(T v) {
    if constexpr (nd::is_f16_v<T>) return v.bits;
    else if constexpr (std::is_same_v<T, bool>) return v ? 1 : 0;
    else {
        using U = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                                     std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                        std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
        return std::bit_cast<U>(v);
    }
}

template <class T>
T from_bits(std::uint64_t b) {
    if constexpr (nd::is_f16_v<T>) return T::from_bits(static_cast<std::uint16_t>(b));
    else if constexpr (std::is_same_v<T, bool>) return b != 0;
    else if constexpr (sizeof(T) == 8) return std::bit_cast<T>(b);
    else if constexpr (sizeof(T) == 4) return std::bit_cast<T>(static_cast<std::uint32_t>(b));
    else if constexpr (sizeof(T) == 2) return std::bit_cast<T>(static_cast<std::uint16_t>(b));
    else return std::bit_cast<T>(static_cast<std::uint8_t>(b));
}

std::uint64_t width_mask(dtype d) {
    const int bits = 8 * nd::dtype_size(d);
    return bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

struct row {
    dtype from;
    std::uint64_t in;  // bits of the source element (integers as two's complement)
    dtype to;
    std::uint64_t out;  // expected bits of the target element
};

constexpr double two_63 = 9223372036854775808.0;
constexpr std::uint64_t int64_min = std::uint64_t{1} << 63;
const double nan64 = std::numeric_limits<double>::quiet_NaN();
const float nan32 = std::numeric_limits<float>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

const row rows[] = {
    // float32 to float16 and bfloat16, and the readers from every dtype.
    {dtype::float32, f32(65519.0f), dtype::float16, 0x7BFF},
    {dtype::float32, f32(65520.0f), dtype::float16, 0x7C00},
    {dtype::float32, f32(-65520.0f), dtype::float16, 0xFC00},
    {dtype::float32, f32(-0.0f), dtype::float16, 0x8000},
    {dtype::float32, f32(-nan32), dtype::float16, 0xFE00},
    {dtype::float32, f32(1e-8f), dtype::float16, 0x0000},
    {dtype::float32, f32(0x1p-25f), dtype::float16, 0x0000},
    {dtype::float32, f32(3e-8f), dtype::float16, 0x0001},
    {dtype::float32, f32(0x3p-25f), dtype::float16, 0x0002},
    {dtype::float32, f32(0x1p-14f - 0x1p-25f), dtype::float16, 0x0400},
    {dtype::float32, f32(1.0f + 0x3p-11f), dtype::float16, 0x3C02},
    {dtype::float32, f32(0.1f), dtype::float16, 0x2E66},
    {dtype::float32, 0x00000001, dtype::float16, 0x0000},
    {dtype::float32, 0x80000001, dtype::float16, 0x8000},
    {dtype::float32, f32(1.0f + 0x1p-8f), dtype::bfloat16, 0x3F80},
    {dtype::float32, f32(1.0f + 0x3p-8f), dtype::bfloat16, 0x3F82},
    {dtype::float32, 0x3F808001, dtype::bfloat16, 0x3F81},
    {dtype::float32, f32(0.1f), dtype::bfloat16, 0x3DCD},
    {dtype::float32, 0x7F7F8000, dtype::bfloat16, 0x7F80},
    {dtype::float32, 0x7F7FFFFF, dtype::bfloat16, 0x7F80},
    {dtype::float32, 0x00008000, dtype::bfloat16, 0x0000},
    {dtype::float32, 0x00008001, dtype::bfloat16, 0x0001},
    {dtype::float32, 0x7F800001, dtype::bfloat16, 0x7FC0},
    {dtype::float32, 0xFFC00000, dtype::bfloat16, 0xFFC0},
    {dtype::boolean, 1, dtype::float16, 0x3C00},
    {dtype::boolean, 1, dtype::bfloat16, 0x3F80},
    {dtype::uint8, 255, dtype::float16, 0x5BF8},
    {dtype::uint8, 255, dtype::bfloat16, 0x437F},
    {dtype::int16, i64(-32768), dtype::float16, 0xF800},
    {dtype::int16, i64(-32768), dtype::bfloat16, 0xC700},
    {dtype::uint16, 65535, dtype::float16, 0x7C00},
    {dtype::uint16, 65535, dtype::bfloat16, 0x4780},
    {dtype::uint16, 2049, dtype::float16, 0x6800},
    {dtype::int32, 65519, dtype::float16, 0x7BFF},
    {dtype::int32, 65520, dtype::float16, 0x7C00},
    {dtype::uint64, ~std::uint64_t{0}, dtype::float16, 0x7C00},
    {dtype::uint64, ~std::uint64_t{0}, dtype::bfloat16, 0x5F80},
    {dtype::float64, f64(1e300), dtype::float16, 0x7C00},
    {dtype::float64, f64(1e300), dtype::bfloat16, 0x7F80},
    {dtype::float64, f64(-nan64), dtype::float16, 0xFE00},
    {dtype::float64, f64(-nan64), dtype::bfloat16, 0xFFC0},
    {dtype::float64, f64(0.1), dtype::float16, 0x2E66},
    {dtype::int64, i64(-1), dtype::float16, 0xBC00},
    {dtype::int64, i64(-1), dtype::bfloat16, 0xBF80},
    {dtype::int64, int64_min, dtype::bfloat16, 0xDF00},
    {dtype::int32, 2051, dtype::float16, 0x6802},
    {dtype::uint16, 257, dtype::bfloat16, 0x4380},
    {dtype::uint16, 259, dtype::bfloat16, 0x4382},
    {dtype::int32, i64(-70000) & 0xFFFFFFFF, dtype::float16, 0xFC00},
    {dtype::float32, f32(-1e10f), dtype::float16, 0xFC00},
    {dtype::float32, 0xFF7FFFFF, dtype::bfloat16, 0xFF80},
    {dtype::float32, 0x7F800001, dtype::float16, 0x7E00},
    {dtype::float32, 0xFFC00001, dtype::bfloat16, 0xFFC0},
    {dtype::float16, 0x7C00, dtype::bfloat16, 0x7F80},
    {dtype::float16, 0x8000, dtype::bfloat16, 0x8000},
    {dtype::bfloat16, 0x7F81, dtype::bfloat16, 0x7F81},
    // Two roundings on purpose: through float32 first.
    {dtype::float64, f64(1.0 + 0x1p-11 + 0x1p-40), dtype::float16, 0x3C00},
    {dtype::int32, (1u << 25) + (1u << 17) + 1, dtype::bfloat16, 0x4C00},
    {dtype::int32, 16842753, dtype::bfloat16, 0x4B80},
    {dtype::int64, (std::uint64_t{1} << 31) + (1u << 23) + 1, dtype::bfloat16, 0x4F00},
    {dtype::float64, f64(1.0 + 0x1p-11 + 0x1p-20), dtype::float16, 0x3C01},
    // Between the 16-bit formats.
    {dtype::bfloat16, 0x477F, dtype::float16, 0x7BF8},
    {dtype::bfloat16, 0x4780, dtype::float16, 0x7C00},
    {dtype::bfloat16, 0x7FC1, dtype::float16, 0x7E00},
    {dtype::bfloat16, 0x3300, dtype::float16, 0x0000},
    {dtype::bfloat16, 0x3340, dtype::float16, 0x0001},
    {dtype::bfloat16, 0x3F81, dtype::float16, 0x3C08},
    {dtype::bfloat16, 0x387F, dtype::float16, 0x03FC},
    {dtype::bfloat16, 0x0D00, dtype::float16, 0x0000},
    {dtype::bfloat16, 0x7F81, dtype::float16, 0x7E00},
    {dtype::float16, 0x7BFF, dtype::bfloat16, 0x4780},
    {dtype::float16, 0x3C03, dtype::bfloat16, 0x3F80},
    {dtype::float16, 0x3C0C, dtype::bfloat16, 0x3F82},
    {dtype::float16, 0x3555, dtype::bfloat16, 0x3EAB},
    {dtype::float16, 0x0001, dtype::bfloat16, 0x3380},
    {dtype::float16, 0x7C01, dtype::bfloat16, 0x7FC0},
    {dtype::float16, 0xFC00, dtype::bfloat16, 0xFF80},
    {dtype::float16, 0x7C01, dtype::float16, 0x7C01},  // same type: the stored bits
    // Widening: a 16-bit signalling NaN stays signalling in float32, becomes quiet in float64.
    {dtype::float16, 0x7C01, dtype::float32, 0x7F802000},
    {dtype::float16, 0xFFFF, dtype::float32, 0xFFFFE000},
    {dtype::float16, 0x0400, dtype::float32, 0x38800000},
    {dtype::bfloat16, 0x7F81, dtype::float32, 0x7F810000},
    {dtype::bfloat16, 0x0001, dtype::float32, 0x00010000},
    {dtype::float16, 0x7C01, dtype::float64, 0x7FF8040000000000},
    {dtype::float16, 0xFE00, dtype::float64, 0xFFF8000000000000},
    {dtype::bfloat16, 0x7F81, dtype::float64, 0x7FF8200000000000},
    {dtype::bfloat16, 0x3DCD, dtype::float64, f64(0.10009765625)},
    {dtype::float32, f32(0.1f), dtype::float64, f64(0.100000001490116119384765625)},
    {dtype::float32, 0x7F800001, dtype::float64, 0x7FF8000020000000},
    // Integers to floats round once from the exact integer.
    {dtype::int64, (std::uint64_t{1} << 53) + 1, dtype::float64, f64(0x1p53)},
    {dtype::int64, (std::uint64_t{1} << 53) + 3, dtype::float64, f64(0x1p53 + 4)},
    {dtype::int64, (std::uint64_t{1} << 60) + (std::uint64_t{1} << 36) + 1, dtype::float32, f32(0x1p60f + 0x1p37f)},
    {dtype::int32, 16777217, dtype::float32, f32(16777216.0f)},
    {dtype::int32, 2147483647, dtype::float32, f32(2147483648.0f)},
    {dtype::int64, int64_min, dtype::float32, f32(-0x1p63f)},
    {dtype::uint64, ~std::uint64_t{0}, dtype::float64, f64(0x1p64)},
    // Integers to integers keep the low bits; to bool x != 0.
    {dtype::int64, int64_min, dtype::int8, 0},
    {dtype::int64, int64_min, dtype::uint32, 0},
    {dtype::int64, int64_min, dtype::uint64, int64_min},
    {dtype::int64, int64_min, dtype::boolean, 1},
    {dtype::int64, i64(std::numeric_limits<std::int64_t>::max()), dtype::int32, 0xFFFFFFFF},
    {dtype::int64, i64(std::numeric_limits<std::int64_t>::max()), dtype::uint16, 65535},
    {dtype::int32, 300, dtype::uint8, 44},
    {dtype::int32, i64(-129) & 0xFFFFFFFF, dtype::int8, 127},
    {dtype::int16, i64(-32768) & 0xFFFF, dtype::uint32, (std::uint64_t{1} << 32) - (1u << 15)},
    {dtype::int16, i64(-32768) & 0xFFFF, dtype::uint64, i64(-32768)},
    {dtype::int64, std::uint64_t{1} << 32, dtype::boolean, 1},
    {dtype::uint16, 40000, dtype::int16, i64(-25536) & 0xFFFF},
    {dtype::uint16, 300, dtype::int8, 44},
    // Floats to integers: truncation; NaN, infinities and out-of-range values by one rule.
    {dtype::float64, f64(1.5), dtype::int32, 1},
    {dtype::float64, f64(-2.7), dtype::int32, i64(-2) & 0xFFFFFFFF},
    {dtype::float64, f64(-2.9), dtype::int64, i64(-2)},
    {dtype::float64, f64(-two_63), dtype::int64, int64_min},
    {dtype::float64, f64(two_63 - 1024), dtype::int64, i64(std::int64_t{1} << 62) * 2 - 1024},
    {dtype::float64, f64(two_63), dtype::int64, int64_min},
    {dtype::float64, f64(nan64), dtype::int64, int64_min},
    {dtype::float64, f64(inf), dtype::int64, int64_min},
    {dtype::float64, f64(-inf), dtype::int64, int64_min},
    {dtype::float64, f64(2147483647.9), dtype::int32, 2147483647},
    {dtype::float64, f64(-2147483648.9), dtype::int32, 0x80000000},
    {dtype::float64, f64(2147483648.0), dtype::int32, 0x80000000},
    {dtype::float64, f64(nan64), dtype::int32, 0x80000000},
    {dtype::float64, f64(-0.7), dtype::int32, 0},
    {dtype::float64, f64(32767.99), dtype::int16, 32767},
    {dtype::float64, f64(-32768.99), dtype::int16, 0x8000},
    {dtype::float64, f64(127.9), dtype::int8, 127},
    {dtype::float64, f64(-128.9), dtype::int8, 0x80},
    {dtype::float64, f64(300.0), dtype::uint16, 300},
    {dtype::float64, f64(300.0), dtype::uint8, 44},
    {dtype::float64, f64(255.9), dtype::uint8, 255},
    {dtype::float64, f64(-0.5), dtype::uint8, 0},
    {dtype::float64, f64(65535.7), dtype::uint16, 65535},
    {dtype::float64, f64(4294967295.5), dtype::uint32, 4294967295},
    {dtype::float64, f64(two_63), dtype::uint64, int64_min},
    {dtype::float64, f64(0x1p64 - 2048), dtype::uint64, ~std::uint64_t{0} - 2047},
    {dtype::float64, f64(12345.999), dtype::uint64, 12345},
    {dtype::float64, f64(0x1p64), dtype::uint64, int64_min},
    {dtype::float64, f64(-two_63), dtype::uint64, int64_min},
    {dtype::float64, f64(nan64), dtype::uint64, int64_min},
    {dtype::float64, f64(-1.0), dtype::uint64, ~std::uint64_t{0}},
    {dtype::float64, f64(-0.5), dtype::uint64, 0},
    {dtype::float64, f64(nan64), dtype::uint8, 0},
    {dtype::float64, f64(inf), dtype::uint16, 0},
    {dtype::float64, f64(1e10), dtype::int16, 0},  // outside the 32-bit truncation
    {dtype::float64, f64(3e9), dtype::uint32, 3000000000},
    {dtype::float64, f64(-1.0), dtype::uint32, 0xFFFFFFFF},
    {dtype::float64, f64(1e19), dtype::uint32, 0},  // outside the 64-bit truncation
    {dtype::float64, f64(0.0), dtype::boolean, 0},
    {dtype::float64, f64(-0.0), dtype::boolean, 0},
    {dtype::float64, f64(1e-300), dtype::boolean, 1},
    {dtype::float64, f64(nan64), dtype::boolean, 1},
    {dtype::float64, f64(-inf), dtype::boolean, 1},
    {dtype::float32, f32(2147483520.0f), dtype::int32, 2147483520},
    {dtype::float32, f32(2147483648.0f), dtype::int32, 0x80000000},
    {dtype::float32, f32(-2147483648.0f), dtype::int32, 0x80000000},
    {dtype::float32, f32(0x1p63f), dtype::int64, int64_min},
    {dtype::float32, f32(0x1p63f - 0x1p39f), dtype::int64, (std::uint64_t{1} << 63) - (std::uint64_t{1} << 39)},
    {dtype::float32, f32(-1.9f), dtype::int64, i64(-1)},
    {dtype::float32, f32(0x1p64f - 0x1p40f), dtype::uint64, ~std::uint64_t{0} - (std::uint64_t{1} << 40) + 1},
    {dtype::float32, f32(0x1p64f), dtype::uint64, int64_min},
    {dtype::float32, f32(32767.9f), dtype::int16, 32767},
    {dtype::float32, f32(-32768.9f), dtype::int16, 0x8000},
    {dtype::float32, f32(255.5f), dtype::uint8, 255},
    {dtype::float32, f32(nan32), dtype::uint8, 0},
    {dtype::float32, 0x00000001, dtype::boolean, 1},
    {dtype::float16, 0x7BFF, dtype::int64, 65504},
    {dtype::float16, 0xFBFF, dtype::int32, i64(-65504) & 0xFFFFFFFF},
    {dtype::float16, 0x7E00, dtype::int64, int64_min},
    {dtype::float16, 0xFC00, dtype::int32, 0x80000000},
    {dtype::float16, 0x4180, dtype::int8, 2},
    {dtype::float16, 0xC180, dtype::int16, i64(-2) & 0xFFFF},
    {dtype::float16, 0xB800, dtype::uint32, 0},
    {dtype::float16, 0xC000, dtype::uint64, ~std::uint64_t{0} - 1},
    {dtype::float16, 0x7C00, dtype::uint64, int64_min},
    {dtype::float16, 0xC000, dtype::uint32, 4294967294},
    {dtype::float16, 0x7BFF, dtype::uint16, 65504},
    {dtype::float16, 0x7E00, dtype::uint16, 0},
    {dtype::float16, 0x77FF, dtype::int16, 32752},
    {dtype::float16, 0x57FE, dtype::int8, 127},
    {dtype::float16, 0xD804, dtype::int8, 0x80},
    {dtype::float16, 0x5BF8, dtype::uint8, 255},
    {dtype::float16, 0x8001, dtype::boolean, 1},
    {dtype::float16, 0x8000, dtype::boolean, 0},
    {dtype::bfloat16, 0x4EFF, dtype::int32, 2139095040},
    {dtype::bfloat16, 0x4F00, dtype::int32, 0x80000000},
    {dtype::bfloat16, 0x5EFF, dtype::int64, (std::uint64_t{1} << 63) - (std::uint64_t{1} << 55)},
    {dtype::bfloat16, 0x5F00, dtype::int64, int64_min},
    {dtype::bfloat16, 0xBFFF, dtype::int64, i64(-1)},
    {dtype::bfloat16, 0x5F7F, dtype::uint64, ~std::uint64_t{0} - (std::uint64_t{1} << 56) + 1},
    {dtype::bfloat16, 0x7F7F, dtype::uint64, int64_min},
    {dtype::bfloat16, 0xBF80, dtype::uint64, ~std::uint64_t{0}},
    {dtype::bfloat16, 0xBF00, dtype::uint64, 0},
    {dtype::bfloat16, 0x4F40, dtype::uint32, 3221225472},
    {dtype::bfloat16, 0xCF00, dtype::uint32, 2147483648},
    {dtype::bfloat16, 0x46FF, dtype::int16, 32640},
    {dtype::bfloat16, 0x4049, dtype::int8, 3},
    {dtype::bfloat16, 0x437F, dtype::uint8, 255},
    {dtype::bfloat16, 0x7FC0, dtype::uint8, 0},
    {dtype::bfloat16, 0xFF80, dtype::boolean, 1},
};

std::uint64_t through_cast_conversion(const row& r) {
    return nd::visit_numeric(r.from, [&]<class S>() {
        return nd::visit_numeric(r.to, [&]<class T>() { return bits_of(nd::cast_conversion<S, T>{}(from_bits<S>(r.in))); });
    });
}

std::uint64_t through_value(const nd::array& a, dtype to) {
    return nd::visit_numeric(to, [&]<class T>() { return bits_of(a.value<T>(0)); });
}

TEST(conversion, worked_values_on_every_path) {
    for (const row& r : rows) {
        SCOPED_TRACE(fmt::format("{} {:#x} -> {}", nd::dtype_name(r.from), r.in, nd::dtype_name(r.to)));
        EXPECT_EQ(through_cast_conversion(r), r.out & width_mask(r.to));
        nd::visit_numeric(r.from, [&]<class S>() {
            const S s = from_bits<S>(r.in);
            EXPECT_EQ(through_value(nd::array::scalar(s), r.to), r.out);
            EXPECT_EQ(through_value(nd::array::from_vector_with_shape(boost::container::vector<S>{s}, qen::shape{1}), r.to),
                      r.out);
        });
    }
}

// A bool byte is true exactly when it is not 0, whatever the reader.
TEST(conversion, bool_bytes_other_than_0_and_1_read_as_true) {
    static const std::uint8_t bytes[] = {1, 0, 2};
    const nd::array a = nd::array::from_shared_data({}, nd::byte_span(bytes, 3), qen::shape{3}, dtype::boolean);
    const std::uint16_t half[] = {0x3C00, 0x0000, 0x3C00}, brain[] = {0x3F80, 0x0000, 0x3F80};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.value<base::float16>(i).bits, half[i]);
        EXPECT_EQ(a.value<base::bfloat16>(i).bits, brain[i]);
        EXPECT_EQ(a.value<bool>(i), i != 1);
        EXPECT_EQ(a.value<std::int64_t>(i), i != 1 ? 1 : 0);
        EXPECT_EQ(a[i].value<double>(0), i != 1 ? 1.0 : 0.0);
    }
    const nd::array cast = nd::eval(nd::cast(dtype::float32, a));
    EXPECT_EQ(cast.value<float>(2), 1.0f);
}

// NaN and +-2^63 read as every integer type through value<T> with the C++ spellings of the types.
TEST(conversion, out_of_range_floats_read_as_every_integer_type) {
    for (const double v : {nan64, two_63, -two_63}) {
        SCOPED_TRACE(v);
        const nd::array a = nd::array::scalar(v);
        EXPECT_EQ(a.value<long>(0), std::numeric_limits<long>::min());
        EXPECT_EQ(a.value<long long>(0), std::numeric_limits<long long>::min());
        EXPECT_EQ(a.value<int>(0), std::numeric_limits<int>::min());
        EXPECT_EQ(a.value<short>(0), 0);
        EXPECT_EQ(a.value<signed char>(0), 0);
        EXPECT_EQ(a.value<unsigned char>(0), 0);
        EXPECT_EQ(a.value<unsigned short>(0), 0);
        EXPECT_EQ(a.value<unsigned>(0), 0u);  // -2^63 truncates to low 32 bits of 0
        EXPECT_EQ(a.value<unsigned long>(0), std::uint64_t{1} << 63);
        EXPECT_EQ(a.value<unsigned long long>(0), std::uint64_t{1} << 63);
        EXPECT_EQ(nd::array::scalar(static_cast<float>(v)).value<std::int64_t>(0), std::numeric_limits<std::int64_t>::min());
    }
}

}  // namespace
