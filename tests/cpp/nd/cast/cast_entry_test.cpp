// The cast entry and its dispatcher: pass-through, refusals in their order, the metadata of a
// cast array, None and null sources.
#include "nd/cast/cast.hpp"
#include "nd/cast/cast_kernel.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/unary_expression.ipp"

#include "../test_util.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using nd::dtype;

nd::array int32s(std::initializer_list<std::int32_t> values) {
    return nd::array::from_vector_with_shape(boost::container::vector<std::int32_t>(values),
                                             qen::shape{static_cast<std::int64_t>(values.size())});
}

std::string cast_error(dtype from, dtype to) {
    try {
        nd::array a;
        // The refusals read the dtype only: a None array carries any dtype code.
        a = nd::make_none_array(from, 1);
        nd::cast(to, a);
    } catch (const nd::cannot_cast_dtype& e) {
        return e.message();
    } catch (const nd::unknown_dtype& e) {
        return "unknown: " + e.message();
    }
    return "no error";
}

TEST(cast_entry, same_dtype_passes_through_with_its_storage) {
    // A shared holder changes owner: the same holder comes back.
    nd::array a = nd::cast(dtype::float64, int32s({1, 2, 3}));
    ASSERT_EQ(a.kind(), nd::storage_kind::shared_holder);
    const auto* holder = a.holder();
    const nd::array b = nd::cast(dtype::float64, std::move(a));
    EXPECT_EQ(b.holder(), holder);
    EXPECT_EQ(b.kind(), nd::storage_kind::shared_holder);
    EXPECT_FALSE(b.is_packed());
    // Every dtype code passes through to itself, numeric or not, known or not.
    for (const int c : {11, 12, 13, 16, 20, 255}) {
        const nd::array x = nd::make_none_array(static_cast<dtype>(c), 1);
        const nd::array y = nd::cast(static_cast<dtype>(c), x);
        EXPECT_EQ(code(y.dtype()), c);
        EXPECT_TRUE(y.is_none());
        EXPECT_EQ(y.kind(), x.kind());
    }
}

TEST(cast_entry, refusals_in_order_with_their_texts) {
    const auto d20 = static_cast<dtype>(20);
    struct row {
        dtype from, to;
        std::string text;
    };
    const row rows[] = {
        {dtype::int32, dtype::str, "Cannot cast from type int32 to type str"},
        {dtype::str, dtype::object, "Cannot cast from type str to type object"},
        {d20, dtype::bytes, "Cannot cast from type  to type bytes"},
        {dtype::bytes, dtype::float32, "Cannot cast from type bytes to type float32"},
        {dtype::object, d20, "Cannot cast from type object to type "},
        {dtype::unknown, dtype::uint8, "Cannot cast from type unknown to type uint8"},
        {dtype::unknown, d20, "Cannot cast from type unknown to type "},
        {dtype::float16, dtype::unknown, "Cannot cast from type float16 to type unknown"},
        {d20, dtype::unknown, "Cannot cast from type  to type unknown"},
        {d20, dtype::int8, "unknown: Dtype is unknown."},
        {dtype::int8, d20, "unknown: Dtype is unknown."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(cast_error(r.from, r.to), r.text);
    }
}

TEST(cast_entry, refused_cast_leaves_its_argument_intact) {
    const nd::array a = nd::cast(dtype::int64, int32s({7, 8}));
    const auto* holder = a.holder();
    EXPECT_THROW(nd::cast(dtype::str, a), nd::cannot_cast_dtype);
    EXPECT_EQ(a.holder(), holder);
    EXPECT_EQ(a.value<std::int64_t>(1), 8);
}

TEST(cast_entry, cast_array_metadata) {
    const nd::array source = int32s({300, -1});
    const nd::array c = nd::cast(dtype::uint8, source);
    EXPECT_EQ(c.dtype(), dtype::uint8);
    EXPECT_EQ(c.ndim(), 1);
    EXPECT_EQ(c.kind(), nd::storage_kind::shared_holder);
    EXPECT_FALSE(c.is_packed());
    EXPECT_TRUE(c.has_eval());
    EXPECT_TRUE(c.has_copy_data());
    EXPECT_FALSE(c.is_none());
    EXPECT_FALSE(c.is_dynamic());
    EXPECT_EQ(c.value<std::uint8_t>(0), 44);
    EXPECT_EQ(c.value<std::uint8_t>(1), 255);
    const auto* impl = nd::impl_cast<nd::impl::unary_kernel_expression<std::int32_t, nd::impl::cast_kernel<std::int32_t, std::uint8_t>>>(c);
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->source.dtype(), dtype::int32);
}

TEST(cast_entry, none_and_null_sources_are_wrapped) {
    const nd::array none = nd::make_none_array(dtype::int32, 2);
    const nd::array c = nd::cast(dtype::float32, none);
    EXPECT_EQ(c.dtype(), dtype::float32);
    EXPECT_EQ(c.ndim(), 2);
    EXPECT_FALSE(c.is_none());
    EXPECT_EQ(nd::eval(c).volume(), 0);
    // Column values keep None.
    const nd::array v = nd::cast_value(dtype::float32, none);
    EXPECT_TRUE(v.is_none());
    EXPECT_EQ(v.dtype(), dtype::float32);
    EXPECT_EQ(v.ndim(), 2);
    EXPECT_THROW(nd::cast_value(dtype::str, none), nd::cannot_cast_dtype);

    // A null array has the unknown dtype: refused. Reached through its creator, its reads fail.
    EXPECT_THROW(nd::cast(dtype::int64, nd::array()), nd::cannot_cast_dtype);
    const nd::array of_null = nd::impl::casts::unary_expression_builder<std::int32_t, std::int64_t>{}(nd::array());
    EXPECT_EQ(of_null.dtype(), dtype::int64);
    EXPECT_EQ(nd_test::invalid_operation_text([&] { (void)of_null.value<std::int64_t>(0); }), "Invalid Operation: Null array");
    EXPECT_EQ(nd_test::invalid_operation_text([&] { (void)of_null.value<std::int8_t>(0); }), "Invalid Operation: Null array");
    EXPECT_EQ(nd_test::invalid_operation_text([&] { (void)of_null.shape(); }), "Invalid Operation: Null array");
    EXPECT_EQ(nd_test::invalid_operation_text([&] { (void)nd::eval(of_null); }), "Invalid Operation: Can't eval null array");
}

}  // namespace

namespace {

// The pairs nd::cast never reaches, through their creators: empty values of the target dtype
// in the source's shape; numeric reads name the non-numeric dtype.
TEST(cast_entry, unreachable_pairs_give_empty_values) {
    const nd::array source = nd::array::from_vector_with_shape(boost::container::vector<std::uint16_t>{1, 2, 3, 4, 5, 6},
                                                               qen::shape{2, 3});
    const nd::array to_bytes = nd::impl::casts::unary_expression_builder<std::uint16_t, std::span<const std::uint8_t>>{}(source);
    const nd::array to_str = nd::impl::casts::unary_expression_builder<std::uint16_t, std::string_view>{}(source);
    EXPECT_EQ(to_bytes.dtype(), dtype::bytes);
    EXPECT_EQ(to_str.dtype(), dtype::str);
    for (const nd::array& c : {to_bytes, to_str}) {
        const nd::array e = nd::eval(c);
        EXPECT_EQ(e.shape(), (qen::shape{2, 3}));
        EXPECT_EQ(e.dtype(), c.dtype());
        std::vector<std::uint8_t> out(6 * 16, 0xFF);
        nd::copy_data(c, out);
        EXPECT_EQ(out, std::vector<std::uint8_t>(6 * 16, 0));
        try {
            (void)c.holder()->raw_value_8(0);
            ADD_FAILURE() << "read of a non-numeric element";
        } catch (const nd::non_numeric_dtype& e) {
            EXPECT_NE(e.message().find(nd::dtype_name(c.dtype())), std::string::npos);
        }
        EXPECT_EQ(c[1].dtype(), c.dtype());
    }
    const nd::array to_object = nd::impl::casts::unary_expression_builder<std::uint16_t, nd::dict>{}(source);
    EXPECT_EQ(nd::eval(to_object).shape(), (qen::shape{2, 3}));
    using identity = nd::impl::casts::unary_expression_builder<std::uint16_t, std::uint16_t>;
    EXPECT_EQ(identity{}(source).value<std::uint16_t>(4), 5);
}

}  // namespace
