#include "nd/containers/eval.hpp"

#include "../test_util.hpp"
#include "../vector/test_arrays.hpp"
#include "nd/impl/dynamic_array.hpp"

#include <gtest/gtest.h>

namespace {

using nd::array;
using nd::test::extents;
using nd::dtype;
using nd::test::dense;
using nd::test::lazy;
using nd::test::rows;
using nd_test::elements;

// A lazy array of the given shape and dtype whose rows are computed on demand.
struct empty_lazy {
    qen::shape shape_;
    qen::shape shape() const { return shape_; }
    template <class U>
    U raw(std::int64_t) const { return U(7); }
    array subscript(std::int64_t) const { return array::scalar(std::int32_t(7)); }
};

array lazy_of_shape(qen::shape shape, dtype d = dtype::int32) {
    nd::metadata meta;
    meta.ndim = static_cast<std::uint8_t>(shape.size());
    meta.dtype = d;
    return array::from_impl(empty_lazy{std::move(shape)}, meta);
}

TEST(eval_test, packed_arrays_pass_through) {
    const array d = dense<float>({1, 2, 3});
    const array e = nd::eval(d);
    EXPECT_EQ(e.data().data(), d.data().data());
    const array none = nd::eval(nd::make_none_array(dtype::float32, 2));
    EXPECT_TRUE(none.is_none());
    EXPECT_EQ(nd::eval(array::scalar(std::int16_t(5))).kind(), nd::storage_kind::inline_value);
    EXPECT_EQ(nd_test::invalid_operation_text([] { nd::eval(array()); }), "Invalid Operation: Can't eval null array");
}

TEST(eval_test, scalar_and_empty_shapes) {
    const array scalar = nd::eval(lazy_of_shape(qen::shape()));
    EXPECT_EQ(scalar.kind(), nd::storage_kind::inline_value);
    EXPECT_EQ(scalar.payload().size(), 4u);
    EXPECT_EQ(scalar.value<int>(0), 7);
    const array bool_scalar = nd::eval(lazy_of_shape(qen::shape(), dtype::boolean));
    EXPECT_EQ(bool_scalar.payload().size(), 1u);

    const array empty = nd::eval(lazy_of_shape({0, 3}));
    EXPECT_TRUE(empty.is_packed());
    EXPECT_EQ(extents(empty.shape()), (std::vector<std::int64_t>{0, 3}));
    EXPECT_TRUE(nd::eval(lazy_of_shape(qen::shape::unknown())).shape().is_unknown());
    EXPECT_THROW(nd::eval(lazy_of_shape({0}, dtype::unknown)), nd::unknown_dtype);
}

TEST(eval_test, ragged_rows_of_one_shape_become_dense) {
    const array ragged = nd::make_dynamic_array(std::vector<array>{
        dense<std::int32_t>({1, 2, 3}), dense<std::int32_t>({4, 5, 6})});
    const array e = nd::eval(ragged);
    EXPECT_TRUE(e.is_packed());
    EXPECT_EQ(extents(e.shape()), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(elements(e), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // Rows that are ragged themselves are evaluated first.
    const array nested = nd::make_dynamic_array(std::vector<array>{ragged, ragged});
    EXPECT_EQ(extents(nd::eval(nested).shape()), (std::vector<std::int64_t>{2, 2, 3}));
}

// Rows of another dtype are converted to the array's dtype, not copied as raw bits.
TEST(eval_test, rows_are_converted_to_the_array_dtype) {
    const array mixed = nd::make_dynamic_array(std::vector<array>{
        dense<std::int32_t>({1, 2}), dense<double>({3.5, -4.0}), dense<std::uint8_t>({250, 7})});
    const array e = nd::eval(mixed);
    EXPECT_EQ(e.dtype(), dtype::int32);
    EXPECT_EQ(elements(e), (std::vector<double>{1, 2, 3, -4, 250, 7}));
    EXPECT_EQ(e.data().size(), 6 * sizeof(std::int32_t));
}

TEST(eval_test, refusals) {
    const auto mismatch = [](std::vector<array> list) {
        try {
            nd::eval(nd::make_dynamic_array(std::move(list)));
            return false;
        } catch (const nd::invalid_dynamic_eval_shapes_missmatch& e) {
            return std::string(e.what()) == "Can't eval dynamic shape array.";
        }
    };
    EXPECT_TRUE(mismatch({dense<float>({1, 2, 3}), dense<float>({1, 2, 3, 4})}));
    EXPECT_TRUE(mismatch({dense<float>({1, 2}), dense<float>({1, 2}, {1, 2})}));
    for (std::size_t at = 0; at < 3; ++at) {
        std::vector<array> list{dense<float>({1}), dense<float>({2}), dense<float>({3})};
        list[at] = nd::make_none_array(dtype::float32, 1);
        try {
            nd::eval(rows(std::move(list), false));
            ADD_FAILURE() << at;
        } catch (const nd::invalid_dynamic_eval_shapes_missmatch&) {
            ADD_FAILURE() << "a None row is no shape mismatch";
        } catch (const nd::invalid_dynamic_eval& e) {
            EXPECT_STREQ(e.what(), "Can't eval dynamic shape array.");
        }
    }
    EXPECT_THROW(nd::eval(rows({array::from_string("a"), array::from_string("b")}, false)), nd::invalid_dynamic_eval);
}

TEST(eval_test, rows_over_one_buffer_are_viewed_not_copied) {
    const array matrix = dense<float>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {3, 4});
    array e = nd::eval(lazy(matrix));
    EXPECT_TRUE(e.is_packed());
    EXPECT_EQ(e.data().data(), matrix.data().data());
    EXPECT_EQ(e.data().size(), 48u);
    EXPECT_EQ(extents(e.shape()), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(e[1].data().data(), matrix.data().data() + 16);
    const array part = e.range(1, 3);
    EXPECT_EQ(extents(part.shape()), (std::vector<std::int64_t>{2, 4}));
    EXPECT_EQ(part.data().data(), matrix.data().data() + 16);
    EXPECT_EQ(nd::eval(e).data().data(), e.data().data());
    EXPECT_EQ(nd_test::invalid_operation_text([&] { e.holder()->copy_data({}); }),
              "Invalid Operation: copy_data(std::span<uint8_t>) method is not implemented for this array.");

    // The view keeps the memory alive after everything else is gone.
    array kept;
    {
        const array m = dense<float>({1, 2, 3, 4}, {2, 2});
        kept = nd::eval(lazy(m));
    }
    EXPECT_EQ(elements(kept), (std::vector<double>{1, 2, 3, 4}));

    // One packed row is viewed as well, with shape (1, ...).
    const array one = nd::eval(rows({dense<float>({5, 6})}, false));
    EXPECT_EQ(extents(one.shape()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(elements(one), (std::vector<double>{5, 6}));
}

// Adjacent rows that no common owner keeps alive may be gone once evaluation returns: they are
// copied.
TEST(eval_test, adjacent_rows_without_one_owner_are_copied) {
    auto buffer = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 4});
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer->data());
    const array r0 = array::from_shared_data(nullptr, nd::byte_span(bytes, 8), qen::shape{2}, dtype::float32);
    const array r1 = array::from_shared_data(nullptr, nd::byte_span(bytes + 8, 8), qen::shape{2}, dtype::float32);
    const array e = nd::eval(rows({r0, r1}, false));
    EXPECT_NE(e.data().data(), bytes);
    EXPECT_EQ(elements(e), (std::vector<double>{1, 2, 3, 4}));
    // Separate allocations are copied too.
    const array separate = nd::eval(rows({dense<float>({1, 2}), dense<float>({3, 4})}, false));
    EXPECT_EQ(elements(separate), (std::vector<double>{1, 2, 3, 4}));
}

}  // namespace
