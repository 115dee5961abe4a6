#include "nd/vector/embeddings.hpp"

#include "test_arrays.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace {

using nd::array;
using nd::dtype;
using nd::test::dense;

std::vector<std::uint8_t> bytes_of(const array& a) {
    const nd::byte_span b = a.data();
    return {b.begin(), b.end()};
}

std::string error_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(embeddings_test, binary_quantize) {
    const array q = nd::binary_quantize(dense<float>({1, -1, 0, -0.0f, 2, -3, 0.5f, -0.5f}));
    EXPECT_EQ(q.dtype(), dtype::uint8);
    EXPECT_EQ(q.ndim(), 1);
    EXPECT_EQ(bytes_of(q), std::vector<std::uint8_t>{0xaa});
    std::vector<float> many(128, 1.0f);
    EXPECT_EQ(nd::binary_quantize(nd::test::dense_vector(many, {2, 64})).volume(), 16);
    EXPECT_EQ(nd::binary_quantize(dense<float>({})).volume(), 0);
    EXPECT_EQ(error_text([] { nd::binary_quantize(nd::test::dense_vector(std::vector<float>(12), {12})); }),
              "Invalid Operation: Quantization requires arrays of size divisible by 8");
    EXPECT_EQ(error_text([] { nd::binary_quantize(array()); }), "Invalid Operation: Null array");
}

// A float16 matrix is converted to float32, not read as float32 at twice its byte length.
TEST(embeddings_test, quantize_converts_other_dtypes) {
    const float values[] = {1, -1, 0, -0.0f, 2, -3, 0.5f, -0.5f};
    boost::container::vector<base::float16> half;
    for (float v : values) half.push_back(base::float16::from_float(v));
    const array h = array::from_vector_with_shape(std::move(half), qen::shape{8});
    EXPECT_EQ(bytes_of(nd::binary_quantize(h)), std::vector<std::uint8_t>{0xaa});
    EXPECT_EQ(bytes_of(nd::binary_quantize(dense<std::int32_t>({1, -1, 0, -1, 2, -3, 5, -5}))),
              std::vector<std::uint8_t>{0xaa});
    EXPECT_EQ(error_text([] { nd::binary_quantize(array::from_string("12345678")); }),
              "Cannot cast from type str to type float32");
}

TEST(embeddings_test, pooling) {
    std::vector<float> rows64;
    for (int i = 0; i < 64; ++i) {
        rows64.push_back(float(i));
        rows64.push_back(float(2 * i));
    }
    const array pooled = nd::pool_embeddings(nd::test::dense_vector(rows64, {64, 2}), 2);
    EXPECT_EQ(pooled.dtype(), dtype::float32);
    ASSERT_EQ(pooled.volume(), 64);
    for (int k = 0; k < 32; ++k) {
        EXPECT_EQ(pooled.value<float>(2 * k), 2 * k + 0.5f);
        EXPECT_EQ(pooled.value<float>(2 * k + 1), 4 * k + 1.0f);
    }
    const array r33 = nd::pool_embeddings(nd::test::dense_vector(std::vector<float>(rows64.begin(), rows64.begin() + 66), {33, 2}), 2);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(r33.value<float>(i), rows64[std::size_t(i)]);

    const array small = nd::test::dense_vector(std::vector<float>(31 * 4, 1.0f), {31, 4});
    const array same = nd::pool_embeddings(small, 4);
    EXPECT_EQ(same.data().data(), small.data().data());
    EXPECT_EQ(same.shape(), small.shape());

    EXPECT_EQ(error_text([] { nd::pool_embeddings(nd::test::dense_vector(std::vector<float>(640), {10, 64}), 128); }),
              "Input vector dimension does not match the specified dimension. shape: (10, 64) | dim: 128");
    EXPECT_THROW(nd::pool_embeddings(nd::test::dense_vector(std::vector<float>(640), {10, 64}), 128),
                 std::invalid_argument);
    EXPECT_EQ(error_text([] { nd::pool_embeddings(array(), 4); }), "Invalid Operation: Null array");
    // A vector read leniently as n rows of n values does not hold them: refused, not overread.
    EXPECT_EQ(error_text([] { nd::pool_embeddings(nd::test::dense_vector(std::vector<float>(40), {40}), 40); }),
              "Invalid Operation: Pooling needs 1600 float32 values for a (40, 40) matrix, the array holds 40");
}

TEST(embeddings_test, maxsim_scores) {
    const array document = dense<float>({1, 0, 0, 1}, {2, 2});
    EXPECT_NEAR(nd::maxsim(document, dense<float>({1, 0, 0, -1}, {2, 2})).value<float>(0), 1.0f, 1e-6);
    EXPECT_EQ(nd::maxsim(dense<float>({1, 0}, {1, 2}), dense<float>({-1, 0}, {1, 2})).value<float>(0), 0.0f);
    EXPECT_EQ(nd::maxsim(document, dense<float>({0, 0}, {1, 2})).value<float>(0), 0.0f);

    boost::container::vector<base::float16> half{base::float16::from_float(1), base::float16::from_float(0),
                                                 base::float16::from_float(0), base::float16::from_float(1)};
    const array r = nd::maxsim(array::from_vector_with_shape(std::move(half), qen::shape{2, 2}),
                               dense<float>({1, 0}, {1, 2}));
    EXPECT_EQ(r.dtype(), dtype::float32);
    EXPECT_EQ(r.kind(), nd::storage_kind::inline_value);
    EXPECT_NEAR(r.value<float>(0), 1.0f, 1e-6);

    // Every kernel length gives the score of a double-precision reference.
    std::mt19937 rng(4);
    std::normal_distribution<float> normal;
    for (std::int64_t length : {3, 7, 12, 18, 20, 128}) {
        std::vector<float> q(std::size_t(2 * length)), d(std::size_t(3 * length));
        for (auto& v : q) v = normal(rng);
        for (auto& v : d) v = normal(rng);
        double expected = 0;
        for (std::int64_t i = 0; i < 2; ++i) {
            double best = 0;
            for (std::int64_t j = 0; j < 3; ++j) {
                double dot = 0, qq = 0, dd = 0;
                for (std::int64_t c = 0; c < length; ++c) {
                    const double x = q[std::size_t(i * length + c)], y = d[std::size_t(j * length + c)];
                    dot += x * y;
                    qq += x * x;
                    dd += y * y;
                }
                best = std::max(best, dot / std::sqrt(qq) / std::sqrt(dd));
            }
            expected += best;
        }
        const array score = nd::maxsim(nd::test::dense_vector(d, {3, length}), nd::test::dense_vector(q, {2, length}));
        EXPECT_NEAR(score.value<float>(0), expected, 1e-5) << length;
    }
}

TEST(embeddings_test, maxsim_refusals) {
    const array m = dense<float>({1, 2, 3, 4}, {2, 2});
    EXPECT_EQ(error_text([&] { nd::maxsim(dense<base::bfloat16>({}, {0, 2}), m); }),
              "Invalid Operation: maxsim requires float16 or float32 arrays");
    EXPECT_EQ(error_text([&] { nd::maxsim(m, dense<double>({1, 2}, {1, 2})); }),
              "Invalid Operation: maxsim requires float16 or float32 arrays");
    EXPECT_EQ(error_text([&] { nd::maxsim(m, dense<float>({1, 2})); }), "Invalid Operation: maxsim requires 2D arrays");
    EXPECT_EQ(error_text([&] { nd::maxsim(m, dense<float>({}, {0, 4})); }),
              "Invalid Operation: shape()[0] for query or document was 0");
    EXPECT_EQ(error_text([&] {
                  nd::maxsim(nd::test::dense_vector(std::vector<float>(15), {5, 3}),
                             nd::test::dense_vector(std::vector<float>(12), {3, 4}));
              }),
              "Invalid Operation: dimensions of query and document are different: (4 != 3)");
}

TEST(embeddings_test, maxsim_128_forms) {
    std::mt19937 rng(8);
    std::normal_distribution<float> normal;
    std::vector<float> q(2 * 128), d(3 * 128);
    for (auto& v : q) v = normal(rng);
    for (auto& v : d) v = normal(rng);
    const array query = nd::test::dense_vector(q, {2, 128});
    const array document = nd::test::dense_vector(d, {3, 128});
    EXPECT_NEAR(nd::maxsim_float_128(document, query).value<float>(0),
                nd::maxsim(document, query).value<float>(0), 1e-5);
    EXPECT_EQ(nd::maxsim_float_128(document, dense<float>({1, 2})).value<float>(0), 0.0f);
    EXPECT_EQ(nd::maxsim_float_128(dense<float>({1, 2}), query).value<float>(0), 0.0f);

    const array qb = nd::binary_quantize(query);
    const array db = nd::binary_quantize(document);
    // Each query row equals itself when the document is the query.
    EXPECT_EQ(nd::maxsim_binary_128(qb, qb).value<float>(0), 2.0f);
    std::vector<std::uint8_t> zeros(16, 0), ones(16, 0xff);
    EXPECT_EQ(nd::maxsim_binary_128(nd::test::dense_vector(zeros, {1, 16}), nd::test::dense_vector(ones, {1, 16}))
                  .value<float>(0),
              0.0f);
    EXPECT_EQ(nd::maxsim_binary_128(db, nd::test::dense_vector(std::vector<std::uint8_t>(15), {15})).value<float>(0),
              0.0f);
}

}  // namespace
