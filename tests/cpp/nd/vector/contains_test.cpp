#include "nd/vector/contains.hpp"

#include "../test_util.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/scalar_array.hpp"
#include "nd/ops/equal.hpp"
#include "test_arrays.hpp"

#include <gtest/gtest.h>

namespace {

using nd::array;
using nd::dtype;
using nd::test::dense;

array text(const char* s) { return array::from_string(s); }

TEST(contains_test, substrings_of_texts) {
    struct text_case {
        const char* text;
        const char* pattern;
        bool expected;
    };
    const text_case cases[] = {
        {"hello world", "world", true}, {"abc", "abcd", false}, {"abc", "B", false},
        {"hello", "", true},            {"", "", true},          {"aab", "ab", true},
        {"a long text that is kept on the heap, past forty bytes", "forty", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nd::contains(text(c.text), text(c.pattern)), c.expected) << c.text << " / " << c.pattern;
    }
}

TEST(contains_test, rows_equal_to_the_value) {
    const array words = nd::make_dynamic_array(std::vector<array>{text("a"), text("bc")});
    EXPECT_TRUE(nd::contains(words, text("bc")));
    EXPECT_FALSE(nd::contains(words, text("b")));

    EXPECT_TRUE(nd::contains(dense<std::int32_t>({1, 2, 3}), array::scalar(std::int64_t(2))));
    EXPECT_FALSE(nd::contains(dense<std::int32_t>({1, 2, 3}), array::scalar(std::int64_t(5))));
    const array matrix = dense<std::int32_t>({1, 2, 3, 4}, {2, 2});
    EXPECT_TRUE(nd::contains(matrix, dense<std::int32_t>({3, 4})));
    EXPECT_FALSE(nd::contains(matrix, array::scalar(3)));
    EXPECT_FALSE(nd::contains(matrix, dense<std::int32_t>({1, 2, 3})));
    EXPECT_TRUE(nd::contains(dense<float>({0.5f, 1.5f}), array::scalar(1.5)));
}

TEST(contains_test, rows_that_cannot_be_compared_do_not_match) {
    auto storage = std::make_shared<std::string>("xy");
    const nd::byte_span bytes(reinterpret_cast<const std::uint8_t*>(storage->data()), 2);
    const array blob = array::from_shared_data(storage, bytes, qen::shape{2}, dtype::bytes);
    EXPECT_FALSE(nd::contains(nd::test::rows({blob}, false), blob));
    const array dicts = nd::test::rows({nd::make_dict_array(nd::dict()), nd::make_dict_array(nd::dict())}, false);
    EXPECT_FALSE(nd::contains(dicts, text("x")));
    EXPECT_EQ(nd_test::invalid_operation_text([] { nd::contains(array::scalar(1), array::scalar(1)); }),
              "Invalid Operation: Can't get size of scalar array.");
    EXPECT_EQ(nd_test::invalid_operation_text([] { nd::contains(array(), array::scalar(1)); }),
              "Invalid Operation: Null array");
}

// Rows that count how often they are taken: the search stops at the first match.
struct counted_rows {
    std::shared_ptr<int> taken = std::make_shared<int>(0);
    qen::shape shape() const { return qen::shape{1000}; }
    template <class U>
    U raw(std::int64_t) const { return 0; }
    array subscript(std::int64_t i) const {
        ++*taken;
        return array::scalar(std::int32_t(i == 0 ? 42 : 0));
    }
};

TEST(contains_test, stops_at_the_first_match) {
    nd::metadata meta;
    meta.ndim = 1;
    meta.dtype = dtype::int32;
    counted_rows rows;
    EXPECT_TRUE(nd::contains(array::from_impl(rows, meta), array::scalar(42)));
    EXPECT_EQ(*rows.taken, 1);
}

TEST(equal_test, element_wise_results) {
    const array r = nd::equal(dense<std::int32_t>({1, 2, 3}), array::scalar(std::uint8_t(2)));
    EXPECT_EQ(r.dtype(), dtype::boolean);
    EXPECT_EQ(nd_test::elements(r), (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(nd_test::invalid_operation_text([] { nd::equal(dense<float>({1, 2}), dense<float>({1, 2, 3})); }),
              "Invalid Operation: Can't apply operation on arrays with different shapes.");
    const array none = nd::make_none_array(dtype::float32, 0);
    EXPECT_TRUE(nd::equal(none, array::scalar(1.0f)).is_none());
    EXPECT_TRUE(nd::equal(text("ab"), text("ab")).value<bool>(0));
    EXPECT_FALSE(nd::equal(text("ab"), text("abc")).value<bool>(0));
}

}  // namespace
