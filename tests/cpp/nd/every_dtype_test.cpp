#include <gtest/gtest.h>

#include "nd/convert.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/empty_array.hpp"
#include "nd/json/json_array.hpp"
#include "nd/literal.hpp"
#include "test_util.hpp"

namespace {

using nd::dtype;

// Every numeric dtype: a dense (2, 3) array of 0..5 is built, shaped, indexed, iterated, read
// with conversion and printed; its zero-filled counterpart reads as zeros.
TEST(every_dtype, build_index_iterate_print) {
    for (int c = 0; c < nd::dtype_count; ++c) {
        const auto d = static_cast<dtype>(c);
        if (!nd::is_numeric(d)) {
            continue;
        }
        SCOPED_TRACE(nd::dtype_name(d));
        const nd::array a = nd::visit_numeric(d, [&]<class T>() {
            boost::container::vector<T> v;
            for (int i = 0; i < 6; ++i) {
                v.push_back(nd::convert_element<int, T>(d == dtype::boolean ? i % 2 : i));
            }
            return nd::array::from_vector_with_shape(std::move(v), qen::shape{2, 3});
        });
        const auto expected = [&](int i) { return d == dtype::boolean ? i % 2 : i; };
        EXPECT_EQ(a.dtype(), d);
        EXPECT_EQ(a.ndim(), 2);
        EXPECT_EQ(a.size(), 2);
        EXPECT_EQ(a.volume(), 6);
        EXPECT_EQ(a.data().size(), 6u * nd::dtype_size(d));
        EXPECT_EQ(a[1].shape(), qen::shape{3});
        EXPECT_EQ(a[1][2].value<double>(0), expected(5));
        int row = 0;
        for (const nd::array& r : a) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(r.value<std::int64_t>(k), expected(3 * row + k));
            }
            ++row;
        }
        EXPECT_EQ(row, 2);
        const bool floating = d == dtype::float32 || d == dtype::float64 || d == dtype::bfloat16 || d == dtype::float16;
        EXPECT_EQ(nd::array_to_literal(a[0][1]), floating ? "ARRAY[1.000000]" : "ARRAY[1]");
        EXPECT_EQ(nd::impl::array_to_json(a[1]).to_string(),
                  d == dtype::boolean ? "[true,false,true]" : floating ? "[3.0,4.0,5.0]" : "[3,4,5]");
        const nd::array zeros = nd::make_empty_array(d, {2, 3});
        EXPECT_EQ(nd_test::elements(zeros), std::vector<double>(6, 0.0));
        EXPECT_EQ(nd_test::elements(nd::eval(zeros)), std::vector<double>(6, 0.0));
    }
}

}  // namespace
