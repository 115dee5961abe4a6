// Every ordered pair of two numeric dtypes: the element reads at every width, rows, iteration,
// eval and copy_data of a cast agree with one another and with cast_conversion, over sources of
// every shape kind; with the worked values of the conversion.
#include "nd/cast/cast.hpp"
#include "nd/convert.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using nd::dtype;

constexpr dtype numeric_dtypes[] = {dtype::boolean, dtype::uint8,   dtype::uint16,  dtype::uint32, dtype::uint64,
                                    dtype::int8,    dtype::int16,   dtype::int32,   dtype::int64,  dtype::float32,
                                    dtype::float64, dtype::bfloat16, dtype::float16};

template <class T>
std::uint64_t bits_of(T v) {
    if constexpr (std::is_same_v<T, bool>) return v ? 1 : 0;
    else if constexpr (nd::is_f16_v<T>) return v.bits;
    else if constexpr (sizeof(T) == 8) return std::bit_cast<std::uint64_t>(v);
    else if constexpr (sizeof(T) == 4) return std::bit_cast<std::uint32_t>(v);
    else if constexpr (sizeof(T) == 2) return std::bit_cast<std::uint16_t>(v);
    else return std::bit_cast<std::uint8_t>(v);
}

// The source values of each element type: zeros of both signs, +-1, the extremes, and for the
// floating types NaN, the infinities and the values outside every integer range.
template <class S>
std::vector<S> source_values() {
    if constexpr (std::is_same_v<S, bool>) {
        return {false, true, true, false};
    } else if constexpr (std::is_integral_v<S>) {
        using L = std::numeric_limits<S>;
        return {S(0), S(1), static_cast<S>(-1), L::min(), L::max(), static_cast<S>(L::max() / 3), S(100)};
    } else {
        std::vector<S> out;
        for (const double v : {0.0, -0.0, 1.0, -1.0, 2.5, -1.25, 40000.0, -40000.0, 2147483648.0, 9.2233720368547758e18,
                               1.8446744073709552e19, -9.2233720368547758e18, 1e300, -1e-300, 0.1,
                               std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
            if constexpr (nd::is_f16_v<S>) out.push_back(S::from_float(static_cast<float>(v)));
            else out.push_back(static_cast<S>(v));
        }
        return out;
    }
}

template <class S>
nd::array dense(std::vector<S> values, const qen::shape& shape) {
    return nd::array::from_vector_with_shape(boost::container::vector<S>(values.begin(), values.end()), shape);
}

// The expected bytes of the cast of `values`, by cast_conversion.
template <class S, class T>
std::vector<T> expected_of(const std::vector<S>& values) {
    std::vector<T> out;
    for (const S& v : values) {
        out.push_back(nd::cast_conversion<S, T>{}(v));
    }
    return out;
}

template <class T>
std::vector<std::uint64_t> bits(const std::vector<T>& values) {
    std::vector<std::uint64_t> out;
    for (const T& v : values) out.push_back(bits_of(v));
    return out;
}

template <std::size_t W>
using unsigned_of = std::conditional_t<W == 1, std::uint8_t,
                                       std::conditional_t<W == 2, std::uint16_t,
                                                          std::conditional_t<W == 4, std::uint32_t, std::uint64_t>>>;

// Element k of `c` at every width against the expected element.
template <class T>
void check_reads(const nd::array& c, const std::vector<T>& expected) {
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const auto i = static_cast<std::int64_t>(k);
        EXPECT_EQ(bits_of(c.value<T>(i)), bits_of(expected[k])) << "element " << k;
        // The holder's read at T's own width gives the element's bits.
        EXPECT_EQ(c.holder()->raw<unsigned_of<sizeof(T)>>(i), bits_of(expected[k]));
        EXPECT_EQ(c.value<std::uint8_t>(i), (nd::cast_conversion<T, std::uint8_t>{}(expected[k])));
        EXPECT_EQ(c.value<std::uint16_t>(i), (nd::cast_conversion<T, std::uint16_t>{}(expected[k])));
        EXPECT_EQ(c.value<std::uint32_t>(i), (nd::cast_conversion<T, std::uint32_t>{}(expected[k])));
        EXPECT_EQ(c.value<std::uint64_t>(i), (nd::cast_conversion<T, std::uint64_t>{}(expected[k])));
    }
}

// The element bytes of values of T.
template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
    std::vector<std::uint8_t> out;
    for (const T& v : values) {
        const std::uint64_t b = bits_of(v);
        for (std::size_t k = 0; k < sizeof(T); ++k) out.push_back(static_cast<std::uint8_t>(b >> (8 * k)));
    }
    return out;
}

// eval and copy_data give the expected bytes.
template <class T>
void check_bulk(const nd::array& c, const std::vector<T>& expected, const qen::shape& shape) {
    const std::vector<std::uint8_t> want = bytes_of(expected);
    const nd::array e = nd::eval(c);
    EXPECT_EQ(e.dtype(), nd::dtype_of<T>);
    EXPECT_EQ(e.shape(), shape);
    const nd::byte_span got = e.data();
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin(), got.end()), want);
    // One element more of room than needed, which stays untouched.
    std::vector<std::uint8_t> out(want.size() + sizeof(T), 0xAB);
    nd::copy_data(c, out);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(want.size())), want);
    EXPECT_EQ(out.back(), 0xAB);
}

template <class S, class T>
void check_pair() {
    const std::vector<S> values = source_values<S>();
    const std::vector<T> expected = expected_of<S, T>(values);
    const auto n = static_cast<std::int64_t>(values.size());

    // 1-d: reads, rows, iteration, eval and copy_data.
    {
        const nd::array c = nd::cast(nd::dtype_of<T>, dense(values, qen::shape{n}));
        ASSERT_EQ(c.dtype(), nd::dtype_of<T>);
        check_reads(c, expected);
        check_bulk(c, expected, qen::shape{n});
        std::int64_t k = 0;
        for (auto it = c.begin(); it != c.end(); ++it, ++k) {
            const nd::array row = *it;
            EXPECT_EQ(row.dtype(), nd::dtype_of<T>);
            EXPECT_EQ(bits_of(row.value<T>(0)), bits_of(expected[static_cast<std::size_t>(k)]));
            EXPECT_EQ(bits_of(c[k].value<T>(0)), bits_of(expected[static_cast<std::size_t>(k)]));
        }
        EXPECT_EQ(k, n);
        EXPECT_EQ(c.end() - c.begin(), n);
    }
    // 0-d inline scalar sources.
    for (std::size_t k = 0; k < values.size(); ++k) {
        const nd::array c = nd::cast(nd::dtype_of<T>, nd::array::scalar(values[k]));
        EXPECT_EQ(c.ndim(), 0);
        check_reads(c, std::vector<T>{expected[k]});
        check_bulk(c, std::vector<T>{expected[k]}, qen::shape());
    }
    // 3-d: the values twice over, shape (2, 1, n); rows are casts of the source's rows.
    {
        std::vector<S> twice = values;
        twice.insert(twice.end(), values.begin(), values.end());
        std::vector<T> expected_twice = expected;
        expected_twice.insert(expected_twice.end(), expected.begin(), expected.end());
        const qen::shape shape{2, 1, n};
        const nd::array c = nd::cast(nd::dtype_of<T>, dense(twice, shape));
        check_reads(c, expected_twice);
        check_bulk(c, expected_twice, shape);
        const nd::array row = c[1];
        EXPECT_EQ(row.dtype(), nd::dtype_of<T>);
        EXPECT_EQ(row.shape(), (qen::shape{1, n}));
        check_reads(row, expected);
    }
    // Ragged: rows of n and 2 elements.
    {
        std::vector<nd::array> rows;
        rows.push_back(dense(values, qen::shape{n}));
        rows.push_back(dense(std::vector<S>(values.begin(), values.begin() + 2), qen::shape{2}));
        const nd::array c = nd::cast(nd::dtype_of<T>, nd::make_dynamic_array(std::move(rows)));
        EXPECT_TRUE(c.is_dynamic());
        std::vector<T> all = expected;
        all.push_back(expected[0]);
        all.push_back(expected[1]);
        check_reads(c, all);
        EXPECT_EQ(bits_of(c[1].value<T>(1)), bits_of(expected[1]));
    }
    // (n, 0): no elements.
    {
        const nd::array c = nd::cast(nd::dtype_of<T>, dense(std::vector<S>(), qen::shape{n, 0}));
        check_bulk(c, std::vector<T>(), qen::shape{n, 0});
        EXPECT_EQ(c[n - 1].shape(), (qen::shape{0}));
    }
}

TEST(cast_pairs, every_path_agrees_with_the_conversion) {
    for (const dtype from : numeric_dtypes) {
        for (const dtype to : numeric_dtypes) {
            if (from == to) continue;
            SCOPED_TRACE(fmt::format("{} -> {}", nd::dtype_name(from), nd::dtype_name(to)));
            nd::visit_numeric(from, [&]<class S>() { nd::visit_numeric(to, [&]<class T>() { check_pair<S, T>(); }); });
        }
    }
}

// Values the conversion is specified by, read through the cast.
TEST(cast_pairs, worked_values) {
    const nd::array f64 = dense(std::vector<double>{1.5, -2.7}, qen::shape{2});
    EXPECT_EQ(nd::cast(dtype::int32, f64).value<std::int32_t>(0), 1);
    EXPECT_EQ(nd::cast(dtype::int32, f64).value<std::int32_t>(1), -2);
    EXPECT_EQ(nd::eval(nd::cast(dtype::boolean, f64)).data()[1], 1);
    const nd::array i32 = dense(std::vector<std::int32_t>{300, -1}, qen::shape{2});
    EXPECT_EQ(nd::cast(dtype::uint8, i32).value<std::uint8_t>(0), 44);
    EXPECT_EQ(nd::cast(dtype::uint8, i32).value<std::uint8_t>(1), 255);
    EXPECT_EQ(nd::cast(dtype::int64, i32).value<std::int64_t>(1), -1);
    // Rounded to float32 first, which makes a tie that goes to even.
    const double near_one = 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40);
    EXPECT_EQ(nd::cast(dtype::float16, nd::array::scalar(near_one)).value<base::float16>(0).bits, 0x3C00);
    EXPECT_EQ(nd::cast(dtype::float16, nd::array::scalar(0.1)).value<base::float16>(0).bits, 0x2E66);
    // At the target's width the bits, at another width the element as an unsigned integer.
    const nd::array f32 = nd::cast(dtype::float32, nd::array::scalar(2.5));
    EXPECT_EQ(f32.holder()->raw_value_32(0), 0x40200000u);
    EXPECT_EQ(f32.holder()->raw_value_64(0), 2u);
    EXPECT_EQ(nd::cast(dtype::float16, nd::array::scalar(std::int32_t{1})).holder()->raw_value_16(0), 0x3C00);
    EXPECT_EQ(nd::cast(dtype::bfloat16, nd::array::scalar(std::int32_t{1})).holder()->raw_value_16(0), 0x3F80);
    // copy_data of uint8 -> float64 over 3 elements writes exactly 24 bytes.
    std::vector<std::uint8_t> out(32, 0xEE);
    nd::copy_data(nd::cast(dtype::float64, dense(std::vector<std::uint8_t>{1, 2, 3}, qen::shape{3})), out);
    EXPECT_EQ(std::bit_cast<double>(*reinterpret_cast<const std::uint64_t*>(out.data() + 16)), 3.0);
    EXPECT_EQ(out[24], 0xEE);
    // A cast over a cast reads through both conversions.
    const nd::array inner = nd::cast(dtype::int32, dense(std::vector<std::uint8_t>{255, 7}, qen::shape{2}));
    const nd::array outer = nd::cast(dtype::float32, inner);
    EXPECT_EQ(outer.value<float>(0), 255.0f);
    EXPECT_EQ(nd::eval(outer).value<float>(1), 7.0f);
}

// NaN, infinities and out-of-range floats give one result on every path, at lengths that cover
// the vector loops and their tails.
TEST(cast_pairs, out_of_range_floats_agree_on_every_path) {
    const double specials[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), 40000.0, -40000.0, 2147483648.0,
                               9.2233720368547758e18, 1.8446744073709552e19, -1.25};
    for (const std::size_t length : {9, 17}) {
        std::vector<double> f64;
        std::vector<float> f32;
        for (std::size_t k = 0; k < length; ++k) {
            f64.push_back(specials[k % 9]);
            f32.push_back(static_cast<float>(specials[k % 9]));
        }
        const auto n = static_cast<std::int64_t>(length);
        for (const dtype to : {dtype::uint8, dtype::uint16, dtype::uint32, dtype::uint64, dtype::int8, dtype::int16,
                               dtype::int32, dtype::int64}) {
            SCOPED_TRACE(fmt::format("{} elements to {}", length, nd::dtype_name(to)));
            nd::visit_numeric(to, [&]<class T>() {
                const nd::array a = nd::cast(to, dense(f64, qen::shape{n}));
                const nd::array b = nd::cast(to, dense(f32, qen::shape{n}));
                check_reads(a, expected_of<double, T>(f64));
                check_bulk(a, expected_of<double, T>(f64), qen::shape{n});
                check_reads(b, expected_of<float, T>(f32));
                check_bulk(b, expected_of<float, T>(f32), qen::shape{n});
            });
        }
    }
}

// A bool element stored as the byte 2 is true on every path.
TEST(cast_pairs, bool_byte_two_is_one_everywhere) {
    const std::vector<std::uint8_t> bytes(19, 2);
    auto owner = std::make_shared<std::vector<std::uint8_t>>(bytes);
    const nd::array b = nd::array::from_shared_data(owner, nd::byte_span(owner->data(), owner->size()), qen::shape{19},
                                                    dtype::boolean);
    for (const dtype to : {dtype::uint8, dtype::int8, dtype::int32, dtype::float32, dtype::float16, dtype::uint64}) {
        SCOPED_TRACE(nd::dtype_name(to));
        nd::visit_numeric(to, [&]<class T>() {
            const std::vector<T> ones(19, nd::cast_conversion<bool, T>{}(true));
            const nd::array c = nd::cast(to, b);
            check_reads(c, ones);
            check_bulk(c, ones, qen::shape{19});
        });
    }
}

TEST(cast_pairs, copy_data_refuses_a_short_destination) {
    const nd::array c = nd::cast(dtype::float64, dense(std::vector<std::uint8_t>{1, 2, 3}, qen::shape{3}));
    std::vector<std::uint8_t> out(23, 0);
    EXPECT_THROW(nd::copy_data(c, out), nd::invalid_operation);
    EXPECT_EQ(out, std::vector<std::uint8_t>(23, 0));
}

// A destination over the source's own bytes converts through a temporary.
TEST(cast_pairs, copy_data_into_its_own_source) {
    auto storage = std::make_shared<std::vector<std::uint8_t>>(64, 0);
    for (std::uint8_t k = 0; k < 8; ++k) (*storage)[k] = k + 1;
    const nd::array source = nd::array::from_shared_data(storage, nd::byte_span(storage->data(), 8), qen::shape{8},
                                                         dtype::uint8);
    nd::copy_data(nd::cast(dtype::float64, source), std::span<std::uint8_t>(storage->data(), 64));
    for (int k = 0; k < 8; ++k) {
        double v;
        std::memcpy(&v, storage->data() + 8 * k, 8);
        EXPECT_EQ(v, k + 1);
    }
}

// An iterator keeps the cast's source alive after the cast array is gone.
TEST(cast_pairs, iterator_outlives_its_cast) {
    nd::iterator it;
    {
        const nd::array c = nd::cast(dtype::int64, nd::cast(dtype::float32, dense(std::vector<std::int8_t>{-5, 9}, qen::shape{2})));
        it = c.begin();
    }
    ++it;
    EXPECT_EQ((*it).value<std::int64_t>(0), 9);
}

}  // namespace
