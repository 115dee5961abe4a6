#include <gtest/gtest.h>

#include "nd/array.hpp"
#include "nd/convert.hpp"
#include "nd/dtype.hpp"
#include "nd/impl/scalar_array.hpp"
#include "nd/ops/arithmetic.hpp"

#include <cmath>
#include <limits>

namespace {

using nd::dtype;

TEST(dtype, names_and_widths) {
    const struct {
        dtype d;
        std::string_view name;
        int width;
    } cases[] = {
        {dtype::boolean, "bool", 1},    {dtype::uint8, "uint8", 1},     {dtype::uint16, "uint16", 2},
        {dtype::uint32, "uint32", 4},   {dtype::uint64, "uint64", 8},   {dtype::int8, "int8", 1},
        {dtype::int16, "int16", 2},     {dtype::int32, "int32", 4},     {dtype::int64, "int64", 8},
        {dtype::float32, "float32", 4}, {dtype::float64, "float64", 8}, {dtype::bfloat16, "bfloat16", 2},
        {dtype::float16, "float16", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nd::dtype_name(c.d), c.name);
        EXPECT_EQ(nd::dtype_size(c.d), c.width) << c.name;
    }
    EXPECT_EQ(nd::dtype_name(dtype::str), "str");
    EXPECT_EQ(nd::dtype_name(dtype::object), "object");
    EXPECT_EQ(nd::dtype_name(dtype::bytes), "bytes");
    EXPECT_EQ(nd::dtype_name(dtype::unknown), "unknown");
    EXPECT_EQ(nd::dtype_name(static_cast<dtype>(17)), "");
}

TEST(dtype, width_of_non_numeric_and_unknown_fails) {
    for (const auto& [d, name] : {std::pair{dtype::str, "str"}, {dtype::object, "object"}, {dtype::bytes, "bytes"}}) {
        try {
            nd::dtype_size(d);
            FAIL() << name;
        } catch (const nd::non_numeric_dtype& e) {
            EXPECT_EQ(e.message(), fmt::format("Dtype {} is not numeric.", name));
        }
    }
    for (const auto d : {dtype::unknown, static_cast<dtype>(40)}) {
        try {
            nd::dtype_size(d);
            FAIL();
        } catch (const nd::unknown_dtype& e) {
            EXPECT_EQ(e.message(), "Dtype is unknown.");
        }
    }
}

// The promotion rules, written independently of the table.
dtype promoted_by_rule(dtype a, dtype b) {
    using enum dtype;
    const auto is_unsigned = [](dtype d) { return d >= uint8 && d <= uint64; };
    const auto is_signed = [](dtype d) { return d >= int8 && d <= int64; };
    const auto is_int = [&](dtype d) { return is_unsigned(d) || is_signed(d); };
    const auto is_half = [](dtype d) { return d == bfloat16 || d == float16; };
    const auto bits = [](dtype d) { return d == boolean ? 1 : 8 * nd::dtype_size(d); };
    const auto signed_of = [](int b) { return b <= 8 ? int8 : b <= 16 ? int16 : b <= 32 ? int32 : int64; };
    if (a == unknown || b == unknown) return unknown;
    if (a == object || b == object) return a == b ? object : unknown;
    if (a == str || b == str) return str;
    if (a == bytes || b == bytes) return bytes;
    if (a == b) return a;
    if (a == boolean) return b;
    if (b == boolean) return a;
    if (is_half(a) && is_half(b)) return float16;
    if (is_half(b)) std::swap(a, b);
    if (is_half(a)) {
        if (b == uint8 || b == int8) return a;
        if (b == uint16 || b == int16 || b == float32) return float32;
        return float64;
    }
    if (is_int(a) && is_int(b)) {
        if (is_unsigned(a) == is_unsigned(b)) return bits(a) >= bits(b) ? a : b;
        if (is_unsigned(b)) std::swap(a, b);  // a unsigned, b signed
        if (a == uint64) return float64;
        return signed_of(std::max(2 * bits(a), bits(b)));
    }
    if (a == float64 || b == float64) return float64;
    const dtype integer = a == float32 ? b : a;
    return bits(integer) >= 32 ? float64 : float32;
}

TEST(dtype, promotion_table_follows_its_rules) {
    for (int a = 0; a < nd::dtype_count; ++a) {
        for (int b = 0; b < nd::dtype_count; ++b) {
            const auto da = static_cast<dtype>(a), db = static_cast<dtype>(b);
            EXPECT_EQ(nd::promote(da, db), promoted_by_rule(da, db)) << nd::dtype_name(da) << " " << nd::dtype_name(db);
            EXPECT_EQ(nd::promote(da, db), nd::promote(db, da));
        }
    }
    EXPECT_EQ(nd::promote(dtype::uint8, dtype::int8), dtype::int16);
    EXPECT_EQ(nd::promote(dtype::uint32, dtype::int8), dtype::int64);
    EXPECT_EQ(nd::promote(dtype::uint64, dtype::int64), dtype::float64);
    EXPECT_EQ(nd::promote(dtype::int32, dtype::float32), dtype::float64);
    EXPECT_EQ(nd::promote(dtype::bfloat16, dtype::float16), dtype::float16);
    EXPECT_EQ(nd::promote(dtype::uint16, dtype::bfloat16), dtype::float32);
    EXPECT_EQ(nd::promote(dtype::bytes, dtype::str), dtype::str);
}

template <class T>
nd::array scalar_of(dtype d, T v) {
    return nd::visit_numeric(d, [&]<class S>() { return nd::array::scalar(nd::convert_element<T, S>(v)); });
}

// Every source dtype holding 100, read as every target type, gives 100 (true for bool).
TEST(dtype, value_reads_every_dtype_pair) {
    const dtype numeric[] = {dtype::boolean, dtype::uint8,   dtype::uint16,   dtype::uint32, dtype::uint64,
                             dtype::int8,    dtype::int16,   dtype::int32,    dtype::int64,  dtype::float32,
                             dtype::float64, dtype::bfloat16, dtype::float16};
    for (const dtype source : numeric) {
        SCOPED_TRACE(nd::dtype_name(source));
        const nd::array a = scalar_of(source, 100);
        const double expected = source == dtype::boolean ? 1 : 100;
        EXPECT_EQ(a.dtype(), source);
        EXPECT_TRUE(a.value<bool>(0));
        EXPECT_EQ(a.value<char>(0), static_cast<char>(expected));
        EXPECT_EQ(a.value<signed char>(0), expected);
        EXPECT_EQ(a.value<unsigned char>(0), expected);
        EXPECT_EQ(a.value<short>(0), expected);
        EXPECT_EQ(a.value<unsigned short>(0), expected);
        EXPECT_EQ(a.value<int>(0), expected);
        EXPECT_EQ(a.value<unsigned>(0), expected);
        EXPECT_EQ(a.value<long>(0), expected);
        EXPECT_EQ(a.value<unsigned long>(0), expected);
        EXPECT_EQ(a.value<long long>(0), expected);
        EXPECT_EQ(a.value<unsigned long long>(0), expected);
        EXPECT_EQ(a.value<std::int64_t>(0), expected);
        EXPECT_EQ(a.value<float>(0), expected);
        EXPECT_EQ(a.value<double>(0), expected);
        EXPECT_EQ(a.value<long double>(0), expected);
        EXPECT_EQ(a.value<base::bfloat16>(0).to_float(), expected);
        EXPECT_EQ(a.value<base::float16>(0).to_float(), expected);
    }
}

TEST(dtype, value_conversion_edges) {
    EXPECT_EQ(nd::array::scalar(-1.5f).value<std::int64_t>(0), -1);
    EXPECT_EQ(nd::array::scalar(std::uint8_t{255}).value<std::int8_t>(0), -1);
    EXPECT_EQ(nd::array::scalar(std::int16_t{-1}).value<std::uint32_t>(0), 0xFFFFFFFFu);
    EXPECT_EQ(nd::array::scalar(std::uint64_t{1} << 63).value<std::int64_t>(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(nd::array::scalar(std::nan("")).value<std::int64_t>(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(nd::array::scalar(1e300).value<std::int64_t>(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(nd::array::scalar(0.25).value<bool>(0));
    EXPECT_FALSE(nd::array::scalar(-0.0).value<bool>(0));

    const auto half = [](std::uint16_t bits) { return nd::array::scalar(base::float16::from_bits(bits)); };
    const auto bf = [](std::uint16_t bits) { return nd::array::scalar(base::bfloat16::from_bits(bits)); };
    EXPECT_EQ(half(0x3C00).value<double>(0), 1.0);
    EXPECT_EQ(half(0x7C00).value<double>(0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(half(0x0001).value<double>(0), std::ldexp(1.0, -24));
    EXPECT_TRUE(std::isnan(half(0x7E00).value<float>(0)));
    EXPECT_EQ(bf(0x3F80).value<double>(0), 1.0);

    const struct {
        float value;
        std::uint16_t bfloat16, float16;
    } narrowing[] = {
        {1.0f, 0x3F80, 0x3C00},
        {-2.0f, 0xC000, 0xC000},
        {70000.0f, 0x4789, 0x7C00},
        {65504.0f, 0x4780, 0x7BFF},
        {65519.0f, 0x4780, 0x7BFF},
        {65520.0f, 0x4780, 0x7C00},  // rounds to even, up to infinity
        {std::ldexp(1.0f, -24), 0x3380, 0x0001},  // smallest subnormal
        {std::ldexp(1.0f, -25), 0x3300, 0x0000},  // halfway, ties to even
        {1.00048828125f, 0x3F80, 0x3C00},         // halfway between 1 and the next half: even
        {std::numeric_limits<float>::quiet_NaN(), 0x7FC0, 0x7E00},
        {-std::numeric_limits<float>::quiet_NaN(), 0xFFC0, 0xFE00},
    };
    for (const auto& c : narrowing) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(nd::array::scalar(c.value).value<base::bfloat16>(0).bits, c.bfloat16);
        EXPECT_EQ(nd::array::scalar(c.value).value<base::float16>(0).bits, c.float16);
        EXPECT_EQ(nd::array::scalar(static_cast<double>(c.value)).value<base::float16>(0).bits, c.float16);
    }
    EXPECT_EQ(nd::array::scalar(true).value<base::bfloat16>(0).bits, 0x3F80);
    EXPECT_EQ(nd::array::scalar(true).value<base::float16>(0).bits, 0x3C00);
    EXPECT_EQ(nd::array::scalar(false).value<base::float16>(0).bits, 0);
    EXPECT_EQ(bf(0x1234).value<base::bfloat16>(0).bits, 0x1234);
    EXPECT_EQ(half(0x3555).value<base::float16>(0).bits, 0x3555);
    EXPECT_EQ(bf(0x3FC0).value<base::float16>(0).bits, 0x3E00);  // 1.5
}

TEST(dtype, value_of_non_numeric_fails) {
    try {
        nd::array::from_string("abc").value<int>(0);
        FAIL();
    } catch (const nd::non_numeric_dtype& e) {
        EXPECT_EQ(e.message(), "Dtype str is not numeric.");
    }
    EXPECT_THROW(nd::array().value<int>(0), nd::unknown_dtype);  // a null array has dtype unknown
    EXPECT_THROW(nd::array::scalar(1.0f).value<float>(1), nd::index_out_of_bounds);
}

}  // namespace

namespace {

// Result dtype of division for every pair of numeric operands, as composed from the promotion
// and division tables (columns in the order below).
TEST(dtype, division_table_composes_with_promotion) {
    using enum nd::dtype;
    const dtype order[] = {boolean, uint8, uint16, uint32, uint64, int8, int16, int32, int64, bfloat16, float16, float32, float64};
    const dtype f16 = float16, f32 = float32, f64 = float64, bf16 = bfloat16;
    const dtype composed[13][13] = {
        {f16, f16, f16, f32, f64, f16, f16, f32, f64, bf16, f16, f32, f64},
        {f16, f16, f16, f32, f64, f16, f16, f32, f64, bf16, f16, f32, f64},
        {f16, f16, f16, f32, f64, f32, f32, f32, f64, f32, f32, f32, f64},
        {f32, f32, f32, f32, f64, f64, f64, f64, f64, f64, f64, f64, f64},
        {f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64},
        {f16, f16, f32, f64, f64, f16, f16, f32, f64, bf16, f16, f32, f64},
        {f16, f16, f32, f64, f64, f16, f16, f32, f64, f32, f32, f32, f64},
        {f32, f32, f32, f64, f64, f32, f32, f32, f64, f64, f64, f64, f64},
        {f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64},
        {bf16, bf16, f32, f64, f64, bf16, f32, f64, f64, bf16, f16, f32, f64},
        {f16, f16, f32, f64, f64, f16, f32, f64, f64, f16, f16, f32, f64},
        {f32, f32, f32, f64, f64, f32, f32, f64, f64, f32, f32, f32, f64},
        {f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64, f64},
    };
    for (int a = 0; a < 13; ++a) {
        for (int b = 0; b < 13; ++b) {
            EXPECT_EQ(nd::division_dtype_table[nd::code(nd::promote(order[a], order[b]))], composed[a][b])
                << nd::dtype_name(order[a]) << " / " << nd::dtype_name(order[b]);
        }
    }
    for (const dtype d : {str, object, bytes, unknown}) {
        EXPECT_EQ(nd::division_dtype_table[nd::code(d)], unknown);
    }
}

TEST(dtype, divides_computes_in_the_division_dtype) {
    const auto one = [](dtype d) {
        return nd::visit_numeric(d, [&]<class T>() { return nd::array::scalar(nd::convert_element<int, T>(7)); });
    };
    EXPECT_EQ(nd::divides(one(dtype::int8), one(dtype::uint8)).dtype(), dtype::float16);
    EXPECT_EQ(nd::divides(one(dtype::uint16), one(dtype::bfloat16)).dtype(), dtype::float32);
    EXPECT_EQ(nd::divides(one(dtype::bfloat16), one(dtype::int8)).dtype(), dtype::bfloat16);
    const nd::array quotient = nd::divides(nd::array::scalar(std::int64_t{7}), nd::array::scalar(std::int64_t{2}));
    EXPECT_EQ(quotient.dtype(), dtype::float64);
    EXPECT_EQ(quotient.value<double>(0), 3.5);
    try {
        nd::divides(nd::array::scalar(1.0f), nd::make_dict_array(nd::dict()));
        FAIL();
    } catch (const nd::non_numeric_dtype& e) {
        EXPECT_EQ(e.message(), "Dtype unknown is not numeric.");
    }
}

// The promotion table is usable at compile time.
static_assert(nd::promote(nd::dtype::uint8, nd::dtype::int8) == nd::dtype::int16);
static_assert(nd::promote(nd::dtype::bfloat16, nd::dtype::float16) == nd::dtype::float16);

}  // namespace
