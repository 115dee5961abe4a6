#include <gtest/gtest.h>

#include "nd/array.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/string_array.hpp"
#include "test_util.hpp"

#include <numeric>
#include <thread>
#include <vector>

namespace {

using nd::dtype;

using nd_test::invalid_operation_text;

// A float32 span array of the given shape over 0, 1, 2, … kept alive by a shared vector.
nd::array iota_span(const qen::shape& shape) {
    auto values = std::make_shared<std::vector<float>>(static_cast<std::size_t>(shape.volume()));
    std::iota(values->begin(), values->end(), 0.0f);
    const nd::byte_span bytes(reinterpret_cast<const std::uint8_t*>(values->data()), values->size() * sizeof(float));
    return nd::array::from_shared_data(values, bytes, shape, dtype::float32);
}

TEST(array, default_is_null) {
    const nd::array a;
    EXPECT_EQ(a.dtype(), dtype::unknown);
    EXPECT_EQ(a.kind(), nd::storage_kind::null);
    EXPECT_EQ(a.ndim(), 0);
    EXPECT_FALSE(a.is_packed() || a.is_dynamic() || a.is_none() || a.has_eval() || a.has_copy_data());
    for (auto f : {+[](const nd::array& x) { (void)x.size(); }, +[](const nd::array& x) { (void)x[0]; },
                   +[](const nd::array& x) { (void)x.begin(); }, +[](const nd::array& x) { (void)x.volume(); }}) {
        EXPECT_EQ(invalid_operation_text([&] { f(a); }), "Invalid Operation: Null array");
    }
    EXPECT_EQ(invalid_operation_text([] { nd::eval(nd::array()); }), "Invalid Operation: Can't eval null array");
}

TEST(array, scalars_refuse_axis_operations) {
    for (const nd::array& s : {nd::array::scalar(3), nd::array::from_string(std::string(45, 'x'))}) {
        EXPECT_EQ(invalid_operation_text([&] { (void)s.size(); }), "Invalid Operation: Can't get size of scalar array.");
        EXPECT_EQ(invalid_operation_text([&] { (void)s[0]; }), "Invalid Operation: Can't subscript scalar array.");
        EXPECT_EQ(invalid_operation_text([&] { (void)s.begin(); }), "Invalid Operation: Can't iterate over scalar array.");
        EXPECT_EQ(invalid_operation_text([&] { (void)s.end(); }), "Invalid Operation: Can't iterate over scalar array.");
    }
}

TEST(array, copy_move_and_self_assignment) {
    nd::array shared = iota_span({4, 3});
    ASSERT_EQ(shared.kind(), nd::storage_kind::shared_holder);
    nd::array moved(std::move(shared));
    EXPECT_EQ(moved.value<float>(11), 11.0f);
    shared = moved;  // the moved-from source takes a new value safely
    EXPECT_EQ(shared.value<float>(5), 5.0f);
    nd::array& alias = shared;
    shared = alias;
    shared = std::move(alias);
    EXPECT_EQ(shared.value<float>(5), 5.0f);

    nd::array text = nd::array::from_string(std::string(39, 'a'));
    EXPECT_EQ(text.kind(), nd::storage_kind::inline_value);
    EXPECT_EQ(text.payload().size(), 39u);
    const nd::array text_copy = text;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text_copy.data().data()), 39), std::string(39, 'a'));
}

TEST(array, span_rows_ranges_and_iteration) {
    const nd::array a = iota_span({4, 3});
    EXPECT_EQ(a.ndim(), 2);
    EXPECT_TRUE(a.is_packed());
    EXPECT_EQ(a.size(), 4);
    EXPECT_EQ(a.volume(), 12);

    const nd::array row = a[2];
    EXPECT_EQ(row.shape(), qen::shape{3});
    EXPECT_EQ(row.data().data(), a.data().data() + 24);
    EXPECT_EQ(row.data().size(), 12u);
    EXPECT_EQ(row.value<float>(0), 6.0f);

    const nd::array rows = a.range(1, 3);
    EXPECT_EQ(rows.shape(), (qen::shape{2, 3}));
    EXPECT_EQ(rows.data().data(), a.data().data() + 12);
    EXPECT_EQ(rows.data().size(), 24u);

    int count = 0;
    for (auto it = a.begin(); it != a.end(); ++it, ++count) {
        EXPECT_EQ((*it).value<float>(2), 3.0f * count + 2);
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(a.end() - a.begin(), 4);
    EXPECT_EQ(a.begin() - a.end(), -4);

    const nd::array element = a[3][1];
    EXPECT_EQ(element.value<int>(0), 10);
    EXPECT_THROW((void)a[4], nd::index_out_of_bounds);
    EXPECT_THROW((void)a.range(2, 5), nd::index_out_of_bounds);
}

TEST(array, rows_outlive_source_and_iterator) {
    nd::array row;
    {
        const nd::array a = iota_span({2, 2});
        auto it = a.begin();
        ++it;
        row = *it;
    }
    EXPECT_EQ(row.value<float>(1), 3.0f);
}

TEST(array, zero_byte_rows_still_count) {
    const nd::array a = nd::array::from_shared_data(nullptr, {}, qen::shape{5, 0}, dtype::int32);
    EXPECT_EQ(a.end() - a.begin(), 5);
}

TEST(array, byte_rows_use_one_byte_per_element) {
    static const std::uint8_t bytes[35] = {};
    const nd::array a = nd::array::from_shared_data(nullptr, bytes, qen::shape{5, 7}, dtype::bytes);
    EXPECT_EQ(a[1].data().data(), bytes + 7);
    EXPECT_EQ(a[1].data().size(), 7u);
}

// An implementation with rows but no iteration of its own.
struct squares {
    qen::shape shape() const { return qen::shape{3}; }
    template <class U>
    U raw(std::int64_t i) const { return static_cast<U>(i * i); }
    nd::array subscript(std::int64_t i) const { return nd::array::scalar(static_cast<std::int64_t>(i * i)); }
};

TEST(array, iteration_falls_back_to_index) {
    nd::metadata meta;
    meta.ndim = 1;
    meta.dtype = dtype::int64;
    const nd::array a = nd::array::from_impl(squares{}, meta);
    EXPECT_EQ(a.kind(), nd::storage_kind::inline_holder);
    const nd::iterator first = a.begin();
    EXPECT_EQ(first.alternative(), 3u);
    EXPECT_EQ(a.end() - first, 3);
    std::vector<std::int64_t> seen;
    for (auto it = a.begin(); it != a.end(); ++it) {
        seen.push_back((*it).value<std::int64_t>(0));
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 4}));
    nd::iterator copy = first;
    ++copy;
    EXPECT_EQ(copy - first, 1);
    EXPECT_THROW((void)(first == iota_span({1}).begin()), std::bad_variant_access);
    EXPECT_EQ(invalid_operation_text([&] { a.data(); }), "Invalid Operation: data() method is not implemented for this array.");
    EXPECT_EQ(invalid_operation_text([&] { a.range(0, 1); }), "Invalid Operation: range() method is not implemented for this array.");
    EXPECT_EQ(invalid_operation_text([&] { a.value<nd::dict>(0); }), "Invalid Operation: Can't convert array value to dict.");
    EXPECT_EQ(invalid_operation_text([&] { a.holder()->eval(); }), "Invalid Operation: eval() method is not implemented for this array.");
    EXPECT_EQ(invalid_operation_text([&] { a.holder()->copy_data({}); }),
              "Invalid Operation: copy_data(std::span<uint8_t>) method is not implemented for this array.");
    // Not packed: evaluation reads element by element.
    const nd::array dense = nd::eval(a);
    EXPECT_TRUE(dense.is_packed());
    EXPECT_EQ(dense.value<int>(2), 4);
    std::vector<std::int64_t> out(3);
    nd::copy_data(a, {reinterpret_cast<std::uint8_t*>(out.data()), 24});
    EXPECT_EQ(out, (std::vector<std::int64_t>{0, 1, 4}));
}

TEST(array, dense_arrays_share_their_payload) {
    nd::array row;
    nd::array range;
    {
        const nd::array a = nd::array::from_vector_with_shape(
            boost::container::vector<std::int16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, qen::shape{3, 2, 2});
        EXPECT_EQ(a.kind(), nd::storage_kind::inline_holder);
        EXPECT_EQ(a.dtype(), dtype::int16);
        EXPECT_EQ(a.data().size(), 24u);
        EXPECT_EQ(nd::eval(a).data().data(), a.data().data());  // packed arrays pass through
        EXPECT_EQ(std::distance(a.data().data(), (*a.end()).data().data()), 24);
        row = a[1];
        range = a.range(2, 2);
    }
    EXPECT_EQ(row.shape(), (qen::shape{2, 2}));
    EXPECT_EQ(row.value<int>(3), 8);
    EXPECT_EQ(range.shape(), (qen::shape{0, 2, 2}));
    EXPECT_TRUE(range.data().empty());

    const nd::array f = nd::array::from_vector_with_shape(std::vector<float>{1, 2, 3, 4, 5}, qen::shape{5});
    EXPECT_EQ(f.dtype(), dtype::float32);
    EXPECT_EQ(f.range(1, 3).data().data(), f.data().data() + 4);
    EXPECT_EQ(f[2].value<float>(0), 3.0f);
}

TEST(array, none_arrays) {
    nd::array none = nd::make_none_array(dtype::float32, 2);
    EXPECT_TRUE(none.is_none());
    EXPECT_TRUE(none.is_packed());
    EXPECT_EQ(none.ndim(), 2);
    EXPECT_EQ(none.shape(), (qen::shape{0, 0}));
    EXPECT_TRUE(none.data().empty());
    EXPECT_EQ(none.volume(), 0);
    EXPECT_EQ(none[0].dtype(), dtype::unknown);
    EXPECT_EQ(none.effective_dtype(), dtype::float32);
    EXPECT_EQ(nd::make_none_array(dtype::object, 255).shape().size(), 255u);
}

TEST(array, copies_travel_between_threads) {
    const nd::array source = iota_span({64});
    std::vector<std::thread> threads;
    std::atomic<long> sum = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                nd::array copy = source;
                nd::array row = copy[i % 64];
                sum += static_cast<long>(row.value<float>(0));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(sum.load(), 4 * (2000 / 64 * 2016 + (2000 % 64) * ((2000 % 64) - 1) / 2));
}

}  // namespace
