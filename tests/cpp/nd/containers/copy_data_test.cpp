#include "nd/containers/eval.hpp"

#include "../test_util.hpp"
#include "../vector/test_arrays.hpp"
#include "nd/impl/dynamic_array.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using nd::array;
using nd::dtype;
using nd::test::dense;
using nd::test::rows;

std::vector<float> floats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// Holder that copies its own data: records the destination it was given.
struct copying_holder {
    std::shared_ptr<std::size_t> seen = std::make_shared<std::size_t>(0);
    qen::shape shape() const { return qen::shape{2}; }
    template <class U>
    U raw(std::int64_t) const { return 0; }
    array subscript(std::int64_t) const { return array::scalar(0.0f); }
    void copy_data(std::span<std::uint8_t> target) const {
        *seen = target.size();
        std::memset(target.data(), 0x11, target.size());
    }
};

TEST(copy_data_test, packed_sources_move_their_bytes) {
    std::vector<std::uint8_t> out(32, 0xee);
    nd::copy_data(dense<float>({1, 2, 3, 4, 5, 6}), out);
    EXPECT_EQ(floats(std::vector<std::uint8_t>(out.begin(), out.begin() + 24)), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 24, out.end()), std::vector<std::uint8_t>(8, 0xee));

    std::vector<std::uint8_t> text(5);
    nd::copy_data(array::from_string("hello"), text);
    EXPECT_EQ(std::string(text.begin(), text.end()), "hello");

    std::vector<std::uint8_t> untouched(4, 0xee);
    nd::copy_data(array(), untouched);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(4, 0xee));
}

TEST(copy_data_test, rows_are_copied_in_row_major_order) {
    const array matrix = dense<float>({1, 2, 3, 4, 5, 6}, {2, 3});
    std::vector<std::uint8_t> out(24);
    nd::copy_data(nd::test::lazy(matrix), out);
    EXPECT_EQ(floats(out), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // Rows in separate buffers: row 1 lands at byte 12.
    std::fill(out.begin(), out.end(), 0);
    nd::copy_data(rows({dense<float>({1, 2, 3}), dense<float>({4, 5, 6})}, false), out);
    EXPECT_EQ(floats(out), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    // Zero rows write nothing.
    std::vector<std::uint8_t> none(4, 0xee);
    nd::copy_data(rows({}, false), none);
    EXPECT_EQ(none, std::vector<std::uint8_t>(4, 0xee));
}

TEST(copy_data_test, holders_that_copy_themselves_get_the_destination) {
    nd::metadata meta;
    meta.ndim = 1;
    meta.dtype = dtype::float32;
    meta.has_copy_data = true;
    copying_holder h;
    const array a = array::from_impl(h, meta);
    std::vector<std::uint8_t> out(8);
    nd::copy_data(a, out);
    EXPECT_EQ(*h.seen, 8u);
    EXPECT_EQ(out, std::vector<std::uint8_t>(8, 0x11));
}

TEST(copy_data_test, refusals) {
    std::vector<std::uint8_t> out(64);
    EXPECT_THROW(nd::copy_data(rows({array::from_string("a")}, false), out), nd::invalid_dynamic_eval);
    EXPECT_THROW(nd::copy_data(nd::make_dynamic_array(std::vector<array>{dense<float>({1, 2}), dense<float>({1, 2, 3})}), out),
                 nd::invalid_dynamic_eval_shapes_missmatch);
}

// A destination too small is refused before anything is written.
TEST(copy_data_test, destination_size_is_checked) {
    std::vector<std::uint8_t> small(20, 0xee);
    EXPECT_EQ(nd_test::invalid_operation_text([&] { nd::copy_data(dense<float>({1, 2, 3, 4, 5, 6}), small); }),
              "Invalid Operation: Can't copy 24 bytes of array data into 20 bytes.");
    EXPECT_EQ(nd_test::invalid_operation_text(
                  [&] { nd::copy_data(rows({dense<float>({1, 2, 3}), dense<float>({4, 5, 6})}, false), small); }),
              "Invalid Operation: Can't copy 24 bytes of array data into 20 bytes.");
    EXPECT_EQ(small, std::vector<std::uint8_t>(20, 0xee));
}

}  // namespace
