#include "nd/vector/dot.hpp"

#include "nd/cast/cast.hpp"
#include "nd/convert.hpp"
#include "../test_util.hpp"
#include "test_arrays.hpp"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

using nd::array;
using nd::test::extents;
using nd::dtype;
using nd::test::dense;

array iota(qen::shape shape) {
    std::vector<float> v(static_cast<std::size_t>(shape.volume()));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = float(i % 7) - 3;
    return nd::test::dense_vector(v, shape);
}

TEST(dot_test, result_shapes) {
    struct shape_case {
        qen::shape a, b;
        std::vector<std::int64_t> expected;
    };
    const shape_case cases[] = {
        {{2, 3}, {3}, {2}},
        {{3}, {3, 4}, {4}},
        {{2, 3}, {3, 4}, {2, 4}},
        {{2, 3, 4}, {4, 5}, {2, 3, 5}},
        {{3}, {3}, {}},
        {{2, 0}, {0, 3}, {2, 3}},
    };
    for (const auto& c : cases) {
        const array r = nd::dot(iota(c.a), iota(c.b));
        EXPECT_EQ(extents(r), c.expected);
        EXPECT_EQ(r.dtype(), dtype::float32);
        EXPECT_TRUE(r.is_packed());
    }
    // A shared axis of length 0 sums nothing.
    const array zeros = nd::dot(iota({2, 0}), iota({0, 3}));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(zeros.value<float>(i), 0.0f);
}

TEST(dot_test, worked_values) {
    const array v = nd::dot(dense<float>({1, 2, 3}), dense<float>({4, 5, 6}));
    EXPECT_EQ(v.ndim(), 0);
    EXPECT_EQ(v.value<float>(0), 32.0f);
    const array s = nd::dot(array::scalar(std::int32_t(3)), array::scalar(std::int32_t(4)));
    EXPECT_EQ(s.dtype(), dtype::int32);
    EXPECT_EQ(s.value<int>(0), 12);
    EXPECT_EQ(nd::dot(dense<std::int8_t>({100}), dense<std::int8_t>({2})).value<int>(0), -56);
    EXPECT_EQ(nd::dot(dense<std::uint8_t>({200, 100}), dense<std::uint8_t>({1, 1})).value<int>(0), 44);
    EXPECT_FALSE(nd::dot(dense<bool>({true, false}), dense<bool>({false, true})).value<bool>(0));
    EXPECT_TRUE(nd::dot(dense<bool>({true, true}), dense<bool>({false, true})).value<bool>(0));

    const array mixed = nd::dot(dense<std::int32_t>({1, 2}), dense<float>({0.5f, 0.25f}));
    EXPECT_EQ(mixed.dtype(), dtype::float64);
    EXPECT_EQ(mixed.value<double>(0), 1.0);
    EXPECT_EQ(nd::dot(dense<std::uint8_t>({1}), dense<std::int8_t>({-1})).dtype(), dtype::int16);

    boost::container::vector<base::float16> half(4096, base::float16::from_float(1));
    const array h = array::from_vector_with_shape(std::move(half), qen::shape{4096});
    EXPECT_EQ(nd::dot(h, h).value<float>(0), 2048.0f);
    boost::container::vector<base::bfloat16> brain(4096, base::bfloat16::from_float(1));
    const array b = array::from_vector_with_shape(std::move(brain), qen::shape{4096});
    EXPECT_EQ(nd::dot(b, b).value<float>(0), 256.0f);
}

TEST(dot_test, lazy_operands_are_evaluated) {
    const array r = nd::dot(nd::test::lazy(dense<float>({1, 2, 3, 4}, {2, 2})),
                            nd::cast(dtype::float32, dense<std::int8_t>({1, 1})));
    EXPECT_EQ(r.value<float>(0), 3.0f);
    EXPECT_EQ(r.value<float>(1), 7.0f);
}

template <class T>
struct dot_dtype_test : ::testing::Test {};
using element_types = ::testing::Types<bool, std::uint8_t, std::uint16_t, std::uint32_t, std::uint64_t,
                                       std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                                       base::float16, base::bfloat16>;
TYPED_TEST_SUITE(dot_dtype_test, element_types);

// A (3 x 4) by (4 x 2) product of small values, against a naive product in double: every
// value fits every dtype, so nothing wraps or rounds.
TYPED_TEST(dot_dtype_test, agrees_with_naive_product) {
    using T = TypeParam;
    std::mt19937 rng(21);
    std::uniform_int_distribution<int> small(0, 3);
    std::vector<T> a(12), b(8);
    std::vector<double> da(12), db(8);
    for (std::size_t i = 0; i < 12; ++i) {
        const int v = std::is_same_v<T, bool> ? small(rng) % 2 : small(rng);
        da[i] = v;
        if constexpr (nd::is_f16_v<T>) a[i] = T::from_float(float(v)); else a[i] = T(v);
    }
    for (std::size_t i = 0; i < 8; ++i) {
        const int v = std::is_same_v<T, bool> ? small(rng) % 2 : small(rng);
        db[i] = v;
        if constexpr (nd::is_f16_v<T>) b[i] = T::from_float(float(v)); else b[i] = T(v);
    }
    const array r = nd::dot(nd::test::dense_vector(a, {3, 4}), nd::test::dense_vector(b, {4, 2}));
    EXPECT_EQ(r.dtype(), nd::dtype_of<T>);
    EXPECT_EQ(extents(r), (std::vector<std::int64_t>{3, 2}));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) {
            double expected = 0;
            for (int k = 0; k < 4; ++k) expected += da[std::size_t(i * 4 + k)] * db[std::size_t(k * 2 + j)];
            if constexpr (std::is_same_v<T, bool>) expected = expected != 0;
            EXPECT_EQ(r.value<double>(i * 2 + j), expected) << i << "," << j;
        }
    }
}

TEST(dot_test, refusals) {
    const auto expect_error = [](array a, array b, const std::string& text) {
        try {
            nd::dot(std::move(a), std::move(b));
            ADD_FAILURE() << "no error, expected " << text;
        } catch (const nd::exception& e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
    };
    const std::string mismatch = "Invalid Operation: Can't compute dot product of different length arrays.";
    expect_error(iota({2, 3}), iota({2, 3}), mismatch);
    expect_error(array::scalar(1.0f), dense<float>({1, 2}), mismatch);
    expect_error(dense<float>({1, 2}), array::scalar(1.0f), mismatch);
    expect_error(array(), dense<float>({1, 2}), "Invalid Operation: Null array");
    expect_error(dense<float>({1, 2}), array(), "Invalid Operation: Null array");
    expect_error(dense<float>({1}), nd::test::rows({array::from_string("a")}, false),
                 "Cannot cast from type float32 to type str");
}

}  // namespace

namespace {

// Products run on the engine's worker threads at once; each must see only its own operands.
TEST(dot_test, concurrent_products_agree) {
    const auto matrix = [](float seed, std::int64_t n) {
        std::vector<float> v(static_cast<std::size_t>(n * n));
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = float((i * 7 + std::size_t(seed)) % 13) - 6;
        return nd::test::dense_vector(v, {n, n});
    };
    std::vector<std::vector<double>> expected;
    for (int t = 0; t < 8; ++t) expected.push_back(nd_test::elements(nd::dot(matrix(float(t), 48), matrix(1, 48))));
    std::vector<std::vector<double>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) got[std::size_t(t)] = nd_test::elements(nd::dot(matrix(float(t), 48), matrix(1, 48)));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(got, expected);
}

}  // namespace
