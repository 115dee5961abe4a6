#include "index/vdb/distance.hpp"
#include "index/vdb/exception.hpp"
#include "nd/impl/dense_array.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using vdb::impl::kernel_shape;

std::vector<float> random_vector(std::mt19937& engine, int d) {
    std::normal_distribution<float> normal(0.0F, 1.0F);
    std::vector<float> v(static_cast<std::size_t>(d));
    for (auto& x : v) x = normal(engine);
    return v;
}

TEST(distance_test, kernel_shape_by_dimension) {
    const std::vector<std::pair<int, kernel_shape>> table = {
        {0, kernel_shape::block16},   {16, kernel_shape::block16},      {768, kernel_shape::block16},
        {4, kernel_shape::block4},    {8, kernel_shape::block4},        {20, kernel_shape::block4},
        {100, kernel_shape::block4},  {5, kernel_shape::block4_tail},   {15, kernel_shape::block4_tail},
        {1, kernel_shape::scalar},    {3, kernel_shape::scalar},        {17, kernel_shape::block16_tail},
        {1001, kernel_shape::block16_tail}};
    for (const auto& [d, shape] : table) {
        EXPECT_EQ(vdb::impl::select_kernel(d), shape) << d;
    }
}

TEST(distance_test, every_shape_agrees_with_double_precision_formulas) {
    std::mt19937 engine(7);
    for (const int d : {1, 2, 3, 4, 5, 7, 8, 12, 15, 16, 17, 20, 31, 64, 100, 129, 768, 1001}) {
        const auto a = random_vector(engine, d);
        const auto b = random_vector(engine, d);
        double l2 = 0, dot = 0, aa = 0, bb = 0;
        for (int i = 0; i < d; ++i) {
            l2 += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
            dot += double(a[i]) * b[i];
            aa += double(a[i]) * a[i];
            bb += double(b[i]) * b[i];
        }
        const double cosine = dot / std::sqrt(aa) / std::sqrt(bb);
        const double tolerance = 1e-4 * (1 + std::abs(l2));
        EXPECT_NEAR(vdb::impl::l2_sqr(d)(a.data(), b.data(), d), l2, tolerance) << d;
        EXPECT_NEAR(vdb::impl::inner_product(d)(a.data(), b.data(), d), dot, tolerance) << d;
        EXPECT_NEAR(vdb::impl::cosine_similarity(d)(a.data(), b.data(), d), cosine, 1e-5) << d;
        EXPECT_NEAR(vdb::impl::cosine_distance(d)(a.data(), b.data(), d), 1 - cosine, 1e-5) << d;
    }
}

TEST(distance_test, zero_dimensions_and_zero_vectors) {
    const float none[1] = {0};
    EXPECT_EQ(vdb::impl::l2_sqr(0)(none, none, 0), 0.0F);
    EXPECT_EQ(vdb::impl::inner_product(0)(none, none, 0), 0.0F);
    EXPECT_EQ(vdb::impl::cosine_distance(0)(none, none, 0), 1.0F);
    EXPECT_EQ(vdb::impl::cosine_similarity(0)(none, none, 0), 0.0F);
    for (const int d : {3, 8, 13, 16, 19}) {
        const std::vector<float> zero(static_cast<std::size_t>(d), 0.0F);
        std::vector<float> other(static_cast<std::size_t>(d), 0.5F);
        EXPECT_EQ(vdb::impl::cosine_distance(d)(zero.data(), other.data(), d), 1.0F) << d;
        EXPECT_EQ(vdb::impl::cosine_similarity(d)(zero.data(), other.data(), d), 0.0F) << d;
    }
}

TEST(distance_test, spaces_by_code) {
    const std::vector<float> unit = {0.6F, 0.8F, 0, 0};
    const std::vector<float> opposite = {-0.6F, -0.8F, 0, 0};
    const auto ip = vdb::make_space(2, 4);
    EXPECT_EQ(ip->name(), "InnerProduct");
    EXPECT_EQ(ip->data_size(), 16U);
    EXPECT_EQ(ip->dimensions(), 4);
    EXPECT_NEAR(ip->distance_function()(unit.data(), unit.data(), 4), 1.0F, 1e-6);
    EXPECT_NEAR(ip->distance_function()(unit.data(), opposite.data(), 4), -1.0F, 1e-6);
    EXPECT_EQ(vdb::make_space(1, 4)->name(), "L2Norm");
    EXPECT_NEAR(vdb::make_space(1, 4)->distance_function()(unit.data(), opposite.data(), 4), 4.0F, 1e-6);
    EXPECT_EQ(vdb::make_space(3, 4)->name(), "CosineSimilarity");
    for (const int code : {0, 4, -1}) {
        try {
            vdb::make_space(code, 4);
            FAIL() << code;
        } catch (const vdb::exception& e) {
            EXPECT_STREQ(e.what(), "Unknown distance type");
        }
    }
}

TEST(distance_test, vector_dimension_and_data_source) {
    using nd::array;
    EXPECT_EQ(vdb::impl::vector_dimension(array::from_vector_with_shape(std::vector<float>{}, qen::shape{0, 8})), 1);
    std::vector<float> values(3 * 6);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i);
    EXPECT_EQ(vdb::impl::vector_dimension(array::from_vector_with_shape(values, qen::shape{3, 6})), 6);
    EXPECT_EQ(vdb::impl::vector_dimension(array::from_vector_with_shape(values, qen::shape{3, 2, 3})), 6);
    const auto source = vdb::impl::make_nd_array_data_source(array::from_vector_with_shape(values, qen::shape{3, 6}));
    EXPECT_EQ(source->data_size(), 4U * 18);
    EXPECT_EQ(source->vector_at(2)[0], 12.0F);
    EXPECT_EQ(source->vector_at(1)[5], 11.0F);
}

TEST(distance_test, invalid_operation_prefixes_its_text) {
    EXPECT_STREQ(vdb::invalid_operation("").what(), "Invalid Operation: ");
    EXPECT_STREQ(vdb::invalid_operation("x y").what(), "Invalid Operation: x y");
}

}  // namespace
