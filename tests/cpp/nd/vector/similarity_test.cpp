#include "nd/vector/similarity.hpp"

#include "test_arrays.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

using nd::array;
using nd::dtype;
using nd::test::dense;

std::vector<std::uint16_t> distances(const array& a) {
    std::vector<std::uint16_t> out;
    for (std::int64_t i = 0; i < a.volume(); ++i) out.push_back(a.value<std::uint16_t>(i));
    return out;
}

TEST(similarity_test, cosine_values) {
    struct cosine_case {
        array a, b;
        dtype result_dtype;
        double expected;
    };
    const cosine_case cases[] = {
        {dense<float>({1, 0}), dense<float>({0, 2}), dtype::float32, 0},
        {dense<float>({3, 4}), dense<float>({6, 8}), dtype::float32, 1},
        {array::scalar(2.0f), array::scalar(-3.0f), dtype::float32, -1},
        {dense<std::int64_t>({1, 2, 2}), dense<std::int64_t>({2, 4, 4}), dtype::float64, 1},
        {dense<std::int8_t>({1, 0}), dense<std::int8_t>({1, 1}), dtype::float32, 1 / std::sqrt(2.0)},
    };
    for (const auto& c : cases) {
        const array r = nd::eval(nd::cosine_similarity(c.a, c.b));
        EXPECT_EQ(r.dtype(), c.result_dtype);
        EXPECT_EQ(r.ndim(), 0);
        EXPECT_NEAR(r.value<double>(0), c.expected, 1e-6);
    }
    EXPECT_NEAR(nd::cosine_similarity(dense<float>({1, 2}), dense<float>({1, 2})).value<float>(0), 1.0f, 1e-6);
    EXPECT_TRUE(std::isnan(nd::cosine_similarity(dense<float>({0, 0}), dense<float>({1, 2})).value<float>(0)));
    try {
        nd::cosine_similarity(dense<float>({1, 2, 3}), dense<float>({1, 2, 3, 4}));
        ADD_FAILURE();
    } catch (const nd::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Can't compute dot product of different length arrays.");
    }
}

// Packed float32 vectors take a shorter road; it must round exactly as the general one.
TEST(similarity_test, cosine_of_packed_vectors_matches_the_general_path) {
    std::vector<float> x, y;
    for (int i = 0; i < 131; ++i) {
        x.push_back(std::sin(float(i)) * 3.0f);
        y.push_back(std::cos(float(i) * 0.7f) - 0.2f);
    }
    const array a = nd::test::dense_vector(x, {131});
    const array b = nd::test::dense_vector(y, {131});
    const float fast = nd::cosine_similarity(a, b).value<float>(0);
    const float general = nd::eval(nd::cosine_similarity(nd::test::lazy(a), nd::test::lazy(b))).value<float>(0);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fast), std::bit_cast<std::uint32_t>(general));
}

TEST(similarity_test, hamming_distances) {
    EXPECT_EQ(distances(nd::hamming_distance(dense<std::uint8_t>({0x0f, 0x00}), dense<std::uint8_t>({0xff, 0x01}))),
              std::vector<std::uint16_t>{5});
    const array two = dense<std::uint8_t>({0xff, 0x00});
    const array six = dense<std::uint8_t>({0xff, 0x00, 0x00, 0x00, 0x0f, 0xf0});
    const std::vector<std::uint16_t> per_row{0, 8, 8};
    EXPECT_EQ(distances(nd::hamming_distance(two, six)), per_row);
    EXPECT_EQ(distances(nd::hamming_distance(six, two)), per_row);
    // bool elements become the bytes 0 and 1 before comparison.
    EXPECT_EQ(distances(nd::hamming_distance(dense<bool>({true, false, true, true}), dense<bool>({false, true, true, false}))),
              std::vector<std::uint16_t>{3});
    EXPECT_EQ(distances(nd::hamming_distance(six, six)), std::vector<std::uint16_t>{0});
    const array none = nd::hamming_distance(two, dense<std::uint8_t>({}));
    EXPECT_EQ(none.dtype(), dtype::uint16);
    EXPECT_EQ(none.volume(), 0);
    EXPECT_EQ(distances(nd::hamming_distance(dense<std::uint8_t>({}), dense<std::uint8_t>({}))),
              std::vector<std::uint16_t>{0});
    // Values are converted, not reinterpreted: the int32 value 257 becomes the byte 1.
    EXPECT_EQ(distances(nd::hamming_distance(dense<std::int32_t>({257}), dense<std::uint8_t>({0}))),
              std::vector<std::uint16_t>{1});
}

TEST(similarity_test, hamming_counts_wide_rows_exactly) {
    // 8191 bytes that all differ: 65528 bits, the largest count a row may have.
    boost::container::vector<std::uint8_t> zeros(8191, 0), ones(8191, 0xff);
    const array a = array::from_vector_with_shape(std::move(zeros), qen::shape{8191});
    const array b = array::from_vector_with_shape(std::move(ones), qen::shape{8191});
    EXPECT_EQ(distances(nd::hamming_distance(a, b)), std::vector<std::uint16_t>{65528});
    // One byte more could count past 16 bits: refused instead of wrapping around.
    boost::container::vector<std::uint8_t> wide(8192, 0xff);
    const array w = array::from_vector_with_shape(std::move(wide), qen::shape{8192});
    try {
        nd::hamming_distance(w, w);
        ADD_FAILURE();
    } catch (const nd::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Hamming distance requires rows of at most 8191 bytes, got 8192");
    }
}

TEST(similarity_test, hamming_refusals) {
    try {
        nd::hamming_distance(dense<std::uint8_t>({1, 2, 3, 4}), dense<std::uint8_t>({1, 2, 3, 4, 5, 6}));
        ADD_FAILURE();
    } catch (const nd::invalid_operation& e) {
        EXPECT_STREQ(e.what(), "Invalid Operation: Hamming distance requires arrays of the same size");
    }
    try {
        nd::hamming_distance(array::from_string("ab"), dense<std::uint8_t>({1}));
        ADD_FAILURE();
    } catch (const nd::cannot_cast_dtype& e) {
        EXPECT_STREQ(e.what(), "Cannot cast from type str to type uint8");
    }
}

}  // namespace
