// Sliced views, stacks and the faults of their index arithmetic: every view is compared with a
// plain reference gather, read element by element, row by row and evaluated.
#include "nd/convert.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/sliced_array.hpp"
#include "nd/stack/vstack.hpp"
#include "nd/subscript.hpp"
#include "nd/json/json_array.hpp"
#include "test_util.hpp"
#include "vector/test_arrays.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>

namespace {

using nd::array;
using nd::slice_spec;
using nd::test::extents;
using nd_test::elements;

// The text of the nd::invalid_operation that f throws, without the class's prefix.
template <class F>
std::string invalid_operation_text(F&& f) {
    const std::string text = nd_test::invalid_operation_text(std::forward<F>(f));
    const std::string prefix = "Invalid Operation: ";
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}
using shape_list = std::vector<std::int64_t>;
using values = std::vector<double>;

using nd_test::none;
using nd_test::spec;

qen::shape shape_of(const shape_list& s) { return qen::shape(std::span<const std::int64_t>(s.data(), s.size())); }

// float64 elements 0, 1, 2, ... in the given shape.
array iota(shape_list shape) {
    std::vector<double> v(static_cast<std::size_t>(shape_of(shape).volume()));
    std::iota(v.begin(), v.end(), 0.0);
    return nd::test::dense_vector(v, shape_of(shape));
}

// Element reads, the rows read one by one, and the evaluated copy must all give `expected`.
void expect_view(const array& view, const shape_list& shape, const values& expected) {
    SCOPED_TRACE(::testing::PrintToString(shape));
    EXPECT_EQ(extents(view), shape);
    EXPECT_EQ(elements(view), expected);
    const array dense = nd::eval(view);
    EXPECT_TRUE(dense.is_packed());
    EXPECT_EQ(extents(dense), shape);
    EXPECT_EQ(elements(dense), expected);
    if (!shape.empty() && shape[0] > 0) {
        values by_rows;
        for (std::int64_t r = 0; r < view.size(); ++r) {
            const values row = elements(view[r]);
            by_rows.insert(by_rows.end(), row.begin(), row.end());
        }
        EXPECT_EQ(by_rows, expected);
        values iterated;
        for (auto it = view.begin(); it != view.end(); ++it) {
            const values row = elements(*it);
            iterated.insert(iterated.end(), row.begin(), row.end());
        }
        EXPECT_EQ(iterated, expected);
    }
}

TEST(sliced_array, axis_lengths_and_positions) {
    struct slice_case {
        std::int64_t length;
        slice_spec slice;
        values positions;
    };
    const slice_case cases[] = {
        {5, spec(none, none, 2), {0, 2, 4}},
        {7, spec(none, none, 3), {0, 3, 6}},
        {5, spec(1, 4, 2), {1, 3}},
        {5, spec(0, 100, 2), {0, 2, 4}},
        {1, spec(none, none, 5), {0}},
        {10, spec(12, none, 2), {}},  // a start past the axis selects nothing, not the last position
        {10, spec(10, none, 2), {}},
        {10, spec(9, none, 2), {9}},
        {4, spec(none, none, -1), {3, 2, 1, 0}},
        {5, spec(2, -10, -1), {2, 1, 0}},
        {5, spec(-1, none, -2), {4, 2, 0}},
        {5, spec(-2, -5, -1), {3, 2, 1}},
        {5, spec(-7, none, -1), {}},
        {5, spec(-7, 3, 1), {0, 1, 2}},
        {5, spec(none, -2, 1), {0, 1, 2}},
        {0, spec(none, none, -1), {}},
        {0, spec(none, none, 2), {}},
        {6, spec(none, none, std::numeric_limits<std::int64_t>::min()), {5}},
        {6, spec(1, none, std::numeric_limits<std::int64_t>::max() - 1), {1}},
    };
    for (const slice_case& c : cases) {
        SCOPED_TRACE(c.length);
        SCOPED_TRACE(c.slice.step);
        const array view = nd::impl::make_sliced_array(iota({c.length}), nd::slice_list{c.slice});
        expect_view(view, {static_cast<std::int64_t>(c.positions.size())}, c.positions);
    }
}

TEST(sliced_array, several_axes_map_back_to_the_source) {
    // (4, 6) with rows 1, 3 and columns 5, 3, 1.
    const array view = nd::impl::make_sliced_array(iota({4, 6}), nd::slice_list{spec(1, none, 2), spec(5, none, -2)});
    expect_view(view, {2, 3}, {11, 9, 7, 23, 21, 19});
    EXPECT_EQ(elements(view[1]), (values{23, 21, 19}));
    EXPECT_EQ(view[1].value<double>(0), 23);
    // Axes not named are taken whole.
    expect_view(nd::slice(iota({4, 3}), spec(none, none, 2)), {2, 3}, {0, 1, 2, 6, 7, 8});
    // A view that shows its source unchanged.
    expect_view(nd::impl::make_sliced_array(iota({2, 2}), {}), {2, 2}, {0, 1, 2, 3});
    // A sliced view of a sliced view, and of a view that is not packed.
    const array twice = nd::impl::make_sliced_array(view, nd::slice_list{spec(none, none, -1), spec(none, none, 2)});
    expect_view(twice, {2, 2}, {23, 19, 11, 7});
    expect_view(nd::slice(nd::test::lazy(iota({5})), spec(none, none, 2)), {3}, {0, 2, 4});
}

TEST(sliced_array, flip_axes_reverses_flagged_axes) {
    expect_view(nd::flip_axes(iota({2, 3}), {true, false}), {2, 3}, {3, 4, 5, 0, 1, 2});
    expect_view(nd::flip_axes(iota({2, 3}), {false, true, true}), {2, 3}, {2, 1, 0, 5, 4, 3});
    expect_view(nd::flip_axes(iota({2, 3}), {}), {2, 3}, {0, 1, 2, 3, 4, 5});
    const array words = nd::array::from_vector_with_shape(boost::container::vector<std::string_view>{"a"}, qen::shape{1});
    EXPECT_THROW(nd::flip_axes(words, {true}), nd::non_numeric_dtype);
}

TEST(slice, step_one_takes_rows_and_bounds_are_cut_to_the_axis) {
    struct range_case {
        slice_spec slice;
        values rows;
    };
    const range_case cases[] = {
        {spec(1, 3), {1, 2}},   {spec(none, none), {0, 1, 2, 3, 4}}, {spec(3, 100), {3, 4}},
        {spec(12, none), {}},   {spec(4, 2), {}},                    {spec(5, 5), {}},
        {spec(12, none, 2), {}}, {spec(1, none, 3), {1, 4}},
    };
    for (const range_case& c : cases) {
        const array view = nd::slice(iota({5}), c.slice);
        EXPECT_EQ(elements(view), c.rows);
        EXPECT_EQ(view.size(), static_cast<std::int64_t>(c.rows.size()));
    }
    // The same cuts on a subscript item.
    EXPECT_EQ(nd::subscript(iota({10}), nd::subscript_item(spec(12, none))).size(), 0);
    EXPECT_EQ(nd::subscript(iota({10, 2}), nd::subscript_list{spec(12, none), spec(none, none)}).size(), 0);
}

TEST(slice, errors) {
    struct error_case {
        std::function<void()> f;
        std::string text;
    };
    const error_case cases[] = {
        {[] { nd::slice(iota({5}), spec(-1, none)); }, "Negative slice is not supported."},
        {[] { nd::slice(iota({5}), spec(none, -1)); }, "Negative slice is not supported."},
        {[] { nd::slice(iota({5}), spec(none, none, -1)); }, "Negative slice is not supported."},
        {[] { nd::slice(iota({5}), spec(none, none, 0)); }, "slice step cannot be zero"},
        {[] { nd::slice(nd::test::lazy(iota({5})), spec(none, none, 0)); }, "slice step cannot be zero"},
        {[] { nd::impl::make_sliced_array(iota({5}), nd::slice_list{spec(none, none, 0)}); }, "slice step cannot be zero"},
        {[] { nd::impl::index_first_axis(iota({5}), qen::index_mapping::make_slice(0, 4, 0)); },
         "slice step cannot be zero"},
        {[] { nd::subscript(iota({5, 2}), nd::subscript_list{spec(none, none), qen::index_mapping::make_slice(0, 1, 0)}); },
         "slice step cannot be zero"},
        {[] { nd::slice(array(), spec(none, none, 2)); }, "Null array"},
    };
    for (const error_case& c : cases) {
        EXPECT_EQ(invalid_operation_text(c.f), c.text);
    }
    // The single-index form passes the negative check and gives one row.
    EXPECT_EQ(elements(nd::slice(iota({3, 2}), slice_spec::single(1))), (values{2, 3}));
    try {
        nd::impl::make_sliced_array(iota({5}), nd::slice_list{spec(none, none, 2), spec(none, none, 2)});
        FAIL() << "no error";
    } catch (const nd::shape_dimensions_do_not_match& e) {
        EXPECT_STREQ(e.what(), "Shape dimensions do not match 1 != 2 ");
    }
    EXPECT_THROW(nd::impl::slice_contiguous(nd::dtype::unknown, iota({5}), spec(none, none, 2)), nd::unknown_dtype);
    // A negative single position on the several-axes path fails where it enters.
    EXPECT_THROW(nd::subscript(iota({5, 2}), nd::subscript_list{slice_spec::single(-1), spec(none, none)}),
                 nd::index_out_of_bounds);
    // Reads outside a sliced view.
    const array view = nd::slice(iota({5}), spec(none, none, 2));
    EXPECT_THROW(view.value<double>(3), nd::index_out_of_bounds);
    EXPECT_THROW(view.value<double>(-1), nd::index_out_of_bounds);
    EXPECT_THROW(view[3], nd::index_out_of_bounds);
}

TEST(sliced_array, single_index_items_drop_their_axis) {
    // x[1:3, 0] on a packed (4, 3) array: rows 1 and 2, column 0.
    const array view = nd::impl::make_sliced_array(iota({4, 3}), nd::slice_list{spec(1, 3), slice_spec::single(0)});
    EXPECT_EQ(extents(view), (shape_list{2}));
    EXPECT_EQ(elements(view), (values{3, 6}));
    EXPECT_EQ(elements(nd::subscript(nd::test::lazy(iota({4, 3})), nd::subscript_list{spec(1, 3), slice_spec::single(0)})),
              (values{3, 6}));
}

// A source of 2^32 float32 elements that stores none: element i is i mod 1000003.
struct huge_source {
    qen::shape shape() const { return qen::shape{std::int64_t{1} << 20, std::int64_t{1} << 12}; }
    template <class U>
    U raw(std::int64_t i) const {
        if (i < 0 || i >= (std::int64_t{1} << 32)) throw nd::index_out_of_bounds(i, std::int64_t{1} << 32);
        if constexpr (sizeof(U) == 4) return std::bit_cast<U>(static_cast<float>(i % 1000003));
        else return U(i % 1000003);
    }
    array subscript(std::int64_t r) const {
        std::vector<float> row(std::size_t{1} << 12);
        for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<float>((r * 4096 + std::int64_t(j)) % 1000003);
        return nd::test::dense_vector(row, qen::shape{4096});
    }
};

TEST(views, index_arithmetic_is_64_bit) {
    nd::metadata meta;
    meta.ndim = 2;
    meta.dtype = nd::dtype::float32;
    const array huge = array::from_impl(huge_source{}, meta);
    const std::int64_t last_row = (std::int64_t{1} << 20) - 1;
    const auto expected = [](std::int64_t i) { return static_cast<float>(i % 1000003); };
    // Reversed rows: view row 0 is the last source row.
    const array flipped = nd::flip_axes(huge, {true});
    EXPECT_EQ(flipped.value<float>(5), expected(last_row * 4096 + 5));
    EXPECT_EQ(flipped[0].value<float>(4095), expected(last_row * 4096 + 4095));
    // A strided view of the last rows, and the first axis indexed by a list.
    const array strided = nd::subscript(huge, nd::subscript_list{spec(last_row - 1, none), spec(4000, none, 7)});
    EXPECT_EQ(strided.value<float>(14), expected(last_row * 4096 + 4000));
    const array rows = nd::impl::index_first_axis(huge, qen::index_mapping::make_list(std::vector<long long>{last_row, 3}));
    EXPECT_EQ(rows.value<float>(4095), expected(last_row * 4096 + 4095));
    EXPECT_EQ(nd::impl::check_subscript_index(4095, huge.shape(),
                                              std::vector<qen::index_mapping>{qen::index_mapping::make_single_index(last_row)}),
              last_row * 4096 + 4095);
    // Stacks of it.
    const array stacked = nd::vstack(huge, huge);
    EXPECT_EQ(stacked.value<float>((std::int64_t{1} << 32) + 7), expected(7));
    EXPECT_EQ(stacked.shape(), (qen::shape{std::int64_t{1} << 21, 4096}));
}

// A dense str array whose element views point into a list of strings that only the array keeps.
array words(std::vector<std::string> list, shape_list shape) {
    auto owner = std::make_shared<const std::vector<std::string>>(std::move(list));
    boost::container::vector<std::string_view> views(owner->begin(), owner->end());
    return array::from_vector_with_shape(std::move(views), shape_of(shape), owner);
}

std::vector<std::string> texts(const array& a) {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < a.size(); ++i) {
        const array row = a[i];
        if (row.is_scalar()) {
            out.push_back(nd_test::text_of(row));
        } else {
            for (const std::string& t : texts(row)) out.push_back(t);
        }
    }
    return out;
}

TEST(views, str_views_evaluate_into_arrays_that_outlive_their_sources) {
    const std::string long_word(100, 'x');
    array sliced, stacked, strided;
    {
        const array a = words({"alpha", long_word, "gamma", "delta", "eps", "zeta"}, {3, 2});
        sliced = nd::impl::make_sliced_array(a, nd::slice_list{spec(none, none, -2), spec(none, none, -1)});
        stacked = nd::vstack({a, words({"eta", "theta"}, {1, 2})});
        strided = nd::subscript(a, nd::subscript_list{qen::index_mapping::make_list(std::vector<long long>{1, 0}), slice_spec::single(0)});
    }
    const std::vector<std::string> sliced_texts{"zeta", "eps", long_word, "alpha"};
    EXPECT_EQ(texts(sliced), sliced_texts);
    EXPECT_EQ(extents(sliced), (shape_list{2, 2}));
    const std::vector<std::string> stacked_texts{"alpha", long_word, "gamma", "delta", "eps", "zeta", "eta", "theta"};
    EXPECT_EQ(texts(stacked), stacked_texts);
    array dense_sliced = nd::eval(sliced), dense_stacked = nd::eval(stacked);
    sliced = array();
    stacked = array();
    EXPECT_EQ(texts(dense_sliced), sliced_texts);
    EXPECT_EQ(texts(dense_stacked), stacked_texts);
    EXPECT_EQ(extents(dense_stacked), (shape_list{4, 2}));
    EXPECT_EQ(texts(strided), (std::vector<std::string>{"gamma", "alpha"}));
}

}  // namespace

namespace {

// Elements 0, 1, 2, ... (bool: alternating) of a numeric dtype, from `first` on.
array numbers(nd::dtype d, shape_list shape, int first = 0) {
    return nd::visit_numeric(d, [&]<class T>() {
        boost::container::vector<T> v;
        for (std::int64_t i = 0; i < shape_of(shape).volume(); ++i) {
            if constexpr (std::is_same_v<T, bool>) v.push_back((first + i) % 2 == 1);
            else v.push_back(nd::convert_element<float, T>(static_cast<float>(first + i)));
        }
        return array::from_vector_with_shape(std::move(v), shape_of(shape));
    });
}

TEST(vstack, every_stack_kind_of_every_numeric_type_reads_evaluates_and_copies_alike) {
    for (std::uint8_t c = 0; c < 16; ++c) {
        const auto d = static_cast<nd::dtype>(c);
        if (nd::is_non_numeric(d)) continue;
        SCOPED_TRACE(nd::dtype_name(d));
        const values reference = elements(numbers(d, {5, 2}));
        const array a = numbers(d, {2, 2}), b = numbers(d, {3, 2}, 4);
        const array stacks[] = {
            nd::vstack(a, b),
            nd::vstack({a, numbers(d, {0, 2}), b}),
            nd::vstack({nd::slice(numbers(d, {4, 2}), spec(none, none, 2)), nd::slice(b, spec(0, 1)), nd::slice(b, spec(1, 3))}),
        };
        for (const array& s : stacks) {
            EXPECT_FALSE(s.is_dynamic());
            EXPECT_EQ(s.dtype(), d);
            if (&s == &stacks[2]) {
                // Rows 0 and 2 of a (4, 2) array, then b.
                const values four = elements(numbers(d, {4, 2}));
                values expected{four[0], four[1], four[4], four[5]};
                const values rest = elements(b);
                expected.insert(expected.end(), rest.begin(), rest.end());
                expect_view(s, {5, 2}, expected);
                continue;
            }
            expect_view(s, {5, 2}, reference);
            std::vector<std::uint8_t> bytes(static_cast<std::size_t>(10 * nd::dtype_size(d)));
            nd::copy_data(s, bytes);
            const array dense = nd::eval(s);
            EXPECT_EQ(std::vector<std::uint8_t>(dense.data().begin(), dense.data().end()), bytes);
            // A destination too short is refused before anything is written.
            std::vector<std::uint8_t> short_bytes(bytes.size() - 1);
            EXPECT_THROW(nd::copy_data(s, short_bytes), nd::invalid_operation);
        }
        // A slice of a stack.
        expect_view(nd::slice(stacks[0], spec(none, none, 2)), {3, 2},
                    values(elements(nd::eval(nd::slice(numbers(d, {5, 2}), spec(none, none, 2))))));
    }
}

TEST(vstack, static_or_dynamic_choice_and_errors_in_order) {
    const array f23 = numbers(nd::dtype::float32, {2, 3}), f13 = numbers(nd::dtype::float32, {1, 3}, 6);
    const array f14 = numbers(nd::dtype::float32, {1, 4}), f3 = numbers(nd::dtype::float32, {3});
    const array i13 = numbers(nd::dtype::int32, {1, 3});
    // Two arrays.
    const array stat = nd::vstack(f23, f13);
    EXPECT_FALSE(stat.is_dynamic());
    EXPECT_EQ(stat.shape(), (qen::shape{3, 3}));
    EXPECT_TRUE(stat.has_eval());
    for (const auto& [x, y] : {std::pair{f23, f14}, std::pair{f23, f3}, std::pair{f3, f23}}) {
        const array dyn = nd::vstack(x, y);
        EXPECT_TRUE(dyn.is_dynamic());
        EXPECT_EQ(dyn.ndim(), x.ndim());
        EXPECT_EQ(dyn.shape(), (qen::shape{x.size() + y.size()}));
        EXPECT_EQ(elements(dyn[x.size()]), elements(y[0]));
        // Flat reads count rows: the first element of each row.
        EXPECT_EQ(dyn.holder()->raw<std::uint32_t>(x.size()), y[0].value<std::uint32_t>(0));
    }
    EXPECT_EQ(invalid_operation_text([&] { nd::vstack(array(), i13); }), "Can't stack arrays with different dtypes.");
    EXPECT_EQ(invalid_operation_text([&] { nd::vstack(f13, array::scalar(1.0F)); }), "Can't get size of scalar array.");
    EXPECT_EQ(invalid_operation_text([&] { nd::vstack(array::scalar(1.0F), array::scalar(2.0F)); }),
              "Can't get size of scalar array.");
    // Lists.
    EXPECT_TRUE(nd::vstack(std::vector<array>{}).is_null());
    EXPECT_EQ(nd::vstack(std::vector<array>{}).dtype(), nd::dtype::unknown);
    EXPECT_EQ(nd::vstack(std::vector<array>{f23}).data().data(), f23.data().data());
    EXPECT_TRUE(nd::vstack(std::vector<array>{array()}).is_null());
    const array dyn = nd::vstack({f23, f14, numbers(nd::dtype::float32, {4, 5})});
    EXPECT_TRUE(dyn.is_dynamic());
    EXPECT_EQ(dyn.shape(), (qen::shape{7, 3}));
    EXPECT_EQ(extents(dyn[2]), (shape_list{4}));
    const array with_dynamic = nd::vstack({f3, nd::test::rows({f13[0]})});
    EXPECT_TRUE(with_dynamic.is_dynamic());
    EXPECT_EQ(elements(with_dynamic[3]), elements(f13[0]));
    struct error_case {
        std::vector<array> list;
        std::string text;
    };
    const error_case cases[] = {
        {{f23, f3}, "Can't stack arrays with different dimensions."},
        {{f23, i13}, "Can't stack arrays with different dtypes."},
        {{f23, array(), i13}, "Null array"},
        {{array(), f23}, "Null array"},
        {{array::scalar(1.0F), array::scalar(2.0F)}, "Can't get size of scalar array."},
        {{f3, array::scalar(2.0F)}, "Can't stack arrays with different dimensions."},
    };
    for (const error_case& c : cases) {
        EXPECT_EQ(invalid_operation_text([&] { nd::vstack(c.list); }), c.text);
    }
    EXPECT_THROW(nd::vstack(std::vector<array>{array::from_impl(nd::test::lazy_view{f3}, nd::metadata{1, nd::dtype::unknown}),
                                               array::from_impl(nd::test::lazy_view{f3}, nd::metadata{1, nd::dtype::unknown})}),
                 nd::unknown_dtype);
}

TEST(vstack, keeps_its_owner_exactly_as_long_as_the_stack) {
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owner;
    array stacked = nd::vstack({iota({1}), iota({2})}, std::move(owner));
    EXPECT_FALSE(watch.expired());
    array copy = stacked;
    stacked = array();
    EXPECT_FALSE(watch.expired());
    copy = array();
    EXPECT_TRUE(watch.expired());
    auto single = std::make_shared<int>(2);
    watch = single;
    const array one = nd::vstack({iota({1})}, std::move(single));
    EXPECT_TRUE(watch.expired());
}

TEST(vstack, stacks_of_zero_rows_and_empty_rows) {
    const array empty_rows = nd::vstack(iota({0, 3}), iota({0, 3}));
    EXPECT_EQ(empty_rows.shape(), (qen::shape{0, 3}));
    EXPECT_EQ(nd::eval(empty_rows).volume(), 0);
    std::vector<std::uint8_t> none_bytes;
    nd::copy_data(empty_rows, none_bytes);
    const array zero_width = nd::vstack({iota({2, 0}), iota({3, 0})});
    EXPECT_EQ(zero_width.shape(), (qen::shape{5, 0}));
    EXPECT_THROW(zero_width.value<double>(0), nd::index_out_of_bounds);
    EXPECT_EQ(zero_width[4].size(), 0);
    EXPECT_THROW(zero_width[5], nd::index_out_of_bounds);
    EXPECT_EQ(nd::eval(zero_width).volume(), 0);
}

}  // namespace

namespace {

// The positions an item selects on an axis of length d, the way a reader of the subscript expects.
struct reference_axis {
    std::vector<std::int64_t> positions;
    bool dropped = false;
};

reference_axis reference_positions(const nd::subscript_item& item, std::int64_t d) {
    reference_axis out;
    if (const auto* m = std::get_if<qen::index_mapping>(&item)) {
        out.positions = m->positions();
        return out;
    }
    const slice_spec& s = std::get<slice_spec>(item);
    if (s.is_single()) {
        out.positions = {s.start.value_or(0)};
        out.dropped = true;
        return out;
    }
    for (std::int64_t p = std::min(s.start.value_or(0), d); p < std::min(s.stop.value_or(d), d); p += s.step) {
        out.positions.push_back(p);
    }
    return out;
}

TEST(subscript, several_axes_agree_with_a_reference_indexer_for_packed_and_other_sources) {
    std::mt19937 random(20261218);
    const auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
    for (int round = 0; round < 300; ++round) {
        shape_list shape(static_cast<std::size_t>(pick(2, 4)));
        for (auto& e : shape) e = pick(1, 5);
        nd::subscript_list items;
        std::vector<reference_axis> axes;
        const auto n_items = static_cast<std::size_t>(pick(2, static_cast<std::int64_t>(shape.size())));
        for (std::size_t k = 0; k < n_items; ++k) {
            const std::int64_t d = shape[k];
            switch (pick(0, 2)) {
            case 0: items.emplace_back(slice_spec::single(pick(0, d - 1))); break;
            case 1: items.emplace_back(spec(pick(0, d + 1), pick(0, 1) ? none : pick(0, d + 1), pick(1, 3))); break;
            default: {
                std::vector<long long> list(static_cast<std::size_t>(pick(0, 4)));
                for (auto& p : list) p = pick(0, d - 1);
                items.emplace_back(qen::index_mapping::make_list(std::move(list)));
            }
            }
            axes.push_back(reference_positions(items.back(), d));
        }
        for (std::size_t k = n_items; k < shape.size(); ++k) {
            reference_axis whole;
            for (std::int64_t p = 0; p < shape[k]; ++p) whole.positions.push_back(p);
            axes.push_back(whole);
        }
        // The reference: an odometer over the selected positions of every axis.
        shape_list expected_shape;
        for (const auto& a : axes) {
            if (!a.dropped) expected_shape.push_back(static_cast<std::int64_t>(a.positions.size()));
        }
        values expected;
        std::int64_t count = 1;
        for (const auto& a : axes) count *= static_cast<std::int64_t>(a.positions.size());
        for (std::int64_t i = 0; i < count; ++i) {
            std::int64_t r = i, flat = 0, stride = 1;
            for (std::size_t k = axes.size(); k-- > 0;) {
                const auto n = static_cast<std::int64_t>(axes[k].positions.size());
                flat += axes[k].positions[static_cast<std::size_t>(r % n)] * stride;
                r /= n;
                stride *= shape[k];
            }
            expected.push_back(static_cast<double>(flat));
        }
        SCOPED_TRACE(round);
        const array packed = nd::subscript(iota(shape), items);
        const array lazy = nd::subscript(nd::test::lazy(iota(shape)), items);
        EXPECT_EQ(extents(packed), expected_shape);
        EXPECT_EQ(elements(packed), expected);
        EXPECT_EQ(elements(nd::eval(packed)), expected);
        EXPECT_EQ(elements(lazy), expected);
        EXPECT_EQ(elements(nd::eval(lazy)), expected);
        // str elements through the same view.
        std::vector<std::string> list;
        for (std::int64_t i = 0; i < shape_of(shape).volume(); ++i) list.push_back("w" + std::to_string(i));
        const array text_view = nd::subscript(words(list, shape), items);
        std::vector<std::string> expected_texts;
        for (const double e : expected) expected_texts.push_back("w" + std::to_string(static_cast<int>(e)));
        if (!expected_shape.empty() && expected_shape[0] > 0) {
            EXPECT_EQ(texts(text_view), expected_texts);
            EXPECT_EQ(texts(nd::eval(text_view)), expected_texts);
        }
    }
}

}  // namespace

namespace {

TEST(subscript, mapped_rows_outside_the_source_are_refused_when_read) {
    const auto list = [](std::vector<long long> p) { return qen::index_mapping::make_list(std::move(p)); };
    const std::string out_of_bounds = "Subscript index is out of array bounds.";
    const array below = nd::subscript(iota({4, 3}), nd::subscript_list{list({1, -1}), spec(none, none)});
    EXPECT_EQ(below.value<double>(0), 3);
    EXPECT_EQ(invalid_operation_text([&] { below.value<double>(3); }), out_of_bounds);
    EXPECT_EQ(invalid_operation_text([&] { below[1]; }), out_of_bounds);
    EXPECT_EQ(invalid_operation_text([&] { nd::eval(below); }), out_of_bounds);
    const array above = nd::impl::index_first_axis(iota({4, 3}), list({0, 7}));
    EXPECT_EQ(elements(above[0]), (values{0, 1, 2}));
    EXPECT_EQ(invalid_operation_text([&] { above.value<double>(3); }), out_of_bounds);
    const std::vector<qen::index_mapping> mappings{list({0, 7})};
    EXPECT_EQ(nd::impl::check_subscript_index(2, qen::shape{4, 3}, mappings), 2);
    EXPECT_EQ(invalid_operation_text([&] { nd::impl::check_subscript_index(3, qen::shape{4, 3}, mappings); }), out_of_bounds);
    // Reads outside the view itself.
    EXPECT_THROW(above.value<double>(6), nd::index_out_of_bounds);
    EXPECT_THROW(above[2], nd::index_out_of_bounds);
}

}  // namespace

namespace {

std::vector<std::string> dict_texts(const array& a) {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < a.volume(); ++i) out.push_back(a.value<nd::dict>(i).to_json_string());
    return out;
}

TEST(views, dictionary_elements_through_sliced_and_stacked_views) {
    boost::container::vector<nd::dict> six;
    for (int i = 0; i < 6; ++i) {
        six.push_back(nd::from_json(qen::const_json::parse("{\"i\": " + std::to_string(i) + "}")).value<nd::dict>(0));
    }
    const array grid = array::from_vector_with_shape(std::move(six), qen::shape{3, 2});
    const array sliced = nd::impl::make_sliced_array(grid, nd::slice_list{spec(none, none, -2)});
    const std::vector<std::string> sliced_texts{R"({"i":4})", R"({"i":5})", R"({"i":0})", R"({"i":1})"};
    EXPECT_EQ(dict_texts(sliced), sliced_texts);
    EXPECT_EQ(dict_texts(nd::eval(sliced)), sliced_texts);
    EXPECT_EQ(sliced[1][1].value<nd::dict>(0).to_json_string(), R"({"i":1})");
    EXPECT_THROW(sliced.holder()->raw<std::uint8_t>(0), nd::non_numeric_dtype);
    const array stacked = nd::vstack(grid, sliced);
    EXPECT_EQ(dict_texts(nd::eval(stacked)).back(), R"({"i":1})");
    EXPECT_EQ(nd::eval(stacked).shape(), (qen::shape{5, 2}));
    EXPECT_THROW(nd::vstack(grid, grid).holder()->raw<std::uint64_t>(0), nd::non_numeric_dtype);
    EXPECT_EQ(invalid_operation_text([&] { nd::slice(iota({4}), spec(none, none, 2)).value<nd::dict>(0); }),
              "Can't convert array value to dict.");
}

}  // namespace
