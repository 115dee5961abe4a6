#include "nd/containers/transpose.hpp"

#include "../test_util.hpp"
#include "../vector/test_arrays.hpp"
#include "nd/vector/dot.hpp"

#include <gtest/gtest.h>

namespace {

using nd::array;
using nd::test::extents;
using nd::dtype;
using nd::test::dense;
using nd_test::elements;

TEST(transpose_test, view_rows_elements_and_evaluation) {
    const array source = dense<std::int32_t>({1, 2, 3, 4, 5, 6}, {2, 3});
    const array t = nd::transpose(source);
    EXPECT_EQ(t.dtype(), dtype::int32);
    EXPECT_FALSE(t.is_packed());
    EXPECT_EQ(extents(t), (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(elements(t), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(elements(t[1]), (std::vector<double>{2, 5}));
    EXPECT_EQ(t[2][1].value<int>(0), 6);

    const array e = nd::eval(t);
    EXPECT_TRUE(e.is_packed());
    EXPECT_EQ(extents(e), (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(elements(e), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(nd::eval(e).data().data(), e.data().data());

    std::vector<double> walked;
    for (auto it = t.begin(), end = t.end(); !(it == end); ++it) {
        for (double v : elements(*it)) walked.push_back(v);
    }
    EXPECT_EQ(walked, (std::vector<double>{1, 4, 2, 5, 3, 6}));

    // Transposing twice views the view; no copy at either step.
    const array back = nd::transpose(t);
    EXPECT_EQ(extents(back), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(elements(back), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(transpose_test, element_reads_by_width) {
    // At its own width an element reads as its bits; at another width, as a converted value.
    const array t = nd::transpose(dense<double>({2.7, 1.0}, {1, 2}));
    EXPECT_EQ(t.holder()->raw<std::uint8_t>(0), 2);
    EXPECT_EQ(t.holder()->raw<std::uint64_t>(0), std::bit_cast<std::uint64_t>(2.7));
    const array h = nd::transpose(array::from_vector_with_shape(
        boost::container::vector<base::float16>{base::float16::from_float(1)}, qen::shape{1, 1}));
    EXPECT_EQ(h.holder()->raw<std::uint16_t>(0), 0x3c00);
    EXPECT_EQ(h.value<float>(0), 1.0f);
    const array b = nd::transpose(array::from_vector_with_shape(
        boost::container::vector<base::bfloat16>{base::bfloat16::from_float(1)}, qen::shape{1, 1}));
    EXPECT_EQ(b.holder()->raw<std::uint16_t>(0), 0x3f80);
}

TEST(transpose_test, empty_and_square_shapes) {
    const array t = nd::transpose(dense<float>({}, {0, 3}));
    EXPECT_EQ(extents(t), (std::vector<std::int64_t>{3, 0}));
    EXPECT_EQ(extents(nd::eval(t)), (std::vector<std::int64_t>{3, 0}));
    EXPECT_EQ(t[1].volume(), 0);
    EXPECT_EQ(extents(nd::eval(nd::transpose(dense<float>({}, {3, 0})))), (std::vector<std::int64_t>{0, 3}));
    const array sq = nd::transpose(dense<std::uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3}));
    EXPECT_EQ(elements(sq), (std::vector<double>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    EXPECT_EQ(extents(nd::transpose(dense<float>({1, 2, 3, 4}, {1, 4}))), (std::vector<std::int64_t>{4, 1}));
}

TEST(transpose_test, the_source_lives_with_the_view) {
    array t;
    {
        const array source = dense<std::int64_t>({1, 2, 3, 4}, {2, 2});
        t = nd::transpose(source);
    }
    const array copy = t;
    t = array();
    EXPECT_EQ(elements(nd::eval(copy)), (std::vector<double>{1, 3, 2, 4}));
}

TEST(transpose_test, products_evaluate_the_view) {
    const array w = dense<float>({1, 2, 3, 4, 5, 6}, {2, 3});
    const array r = nd::dot(dense<float>({1, 1}), nd::transpose(nd::transpose(w)));
    EXPECT_EQ(elements(r), (std::vector<double>{5, 7, 9}));
}

// A 1 x 1 text array that is not packed.
struct str_matrix {
    qen::shape shape() const { return qen::shape{1, 1}; }
    template <class U>
    U raw(std::int64_t) const { return 0; }
    array subscript(std::int64_t) const { return array::from_string("a"); }
};

TEST(transpose_test, refusals) {
    const std::string dims = "Invalid Operation: Transpose can be applied only on 2-dimensional array.";
    EXPECT_EQ(nd_test::invalid_operation_text([] { nd::transpose(dense<float>({1, 2, 3, 4, 5})); }), dims);
    EXPECT_EQ(nd_test::invalid_operation_text([] { nd::transpose(dense<float>({1, 2}, {1, 1, 2})); }), dims);
    EXPECT_EQ(nd_test::invalid_operation_text([] { nd::transpose(array::scalar(1.0f)); }), dims);
    EXPECT_EQ(nd_test::invalid_operation_text([] { nd::transpose(array()); }), "Invalid Operation: Null array");
    nd::metadata meta;
    meta.ndim = 2;
    meta.dtype = dtype::str;
    const array str2d = array::from_impl(str_matrix{}, meta);
    try {
        nd::transpose(str2d);
        ADD_FAILURE();
    } catch (const nd::non_numeric_dtype& e) {
        EXPECT_STREQ(e.what(), "Dtype str is not numeric.");
    }
    const array t = nd::transpose(dense<float>({1, 2}, {1, 2}));
    EXPECT_THROW(t[2], nd::index_out_of_bounds);
    EXPECT_EQ(nd_test::invalid_operation_text([&] { t.holder()->data(); }),
              "Invalid Operation: data() method is not implemented for this array.");
}

}  // namespace
