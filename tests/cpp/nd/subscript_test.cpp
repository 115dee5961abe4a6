#include "nd/subscript.hpp"

#include "../runtime/error_text.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/json/json_array.hpp"
#include "test_util.hpp"
#include "vector/test_arrays.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <numeric>
#include <string>

namespace {

using nd::array;
using nd::slice_spec;
using nd::subscript_item;
using nd::subscript_list;
using nd::test::extents;
using nd_test::elements;
using qen::index_mapping;
using shape_list = std::vector<std::int64_t>;
using values = std::vector<double>;

using nd_test::none;
using nd_test::spec;
const slice_spec whole{};
subscript_item single(std::int64_t i) { return slice_spec::single(i); }
subscript_item list(std::vector<long long> positions) { return index_mapping::make_list(std::move(positions)); }

// float64 elements 0, 1, 2, ... in the given shape.
array iota(shape_list shape) {
    const qen::shape s(std::span<const std::int64_t>(shape.data(), shape.size()));
    std::vector<double> v(static_cast<std::size_t>(s.volume()));
    std::iota(v.begin(), v.end(), 0.0);
    return nd::test::dense_vector(v, s);
}

TEST(subscript_test, items_resolve_against_an_axis) {
    struct resolve_case {
        subscript_item item;
        std::int64_t extent;
        qen::index_mapping_kind kind;
        std::vector<long long> positions;
    };
    const resolve_case cases[] = {
        {single(2), 5, qen::index_mapping_kind::single_index, {2}},
        {single(9), 5, qen::index_mapping_kind::single_index, {9}},  // not compared with the extent
        {slice_spec::single(-1), 5, qen::index_mapping_kind::single_index, {-1}},
        {whole, 4, qen::index_mapping_kind::slice, {0, 1, 2, 3}},
        {spec(1, none), 4, qen::index_mapping_kind::slice, {1, 2, 3}},
        {spec(none, 9), 4, qen::index_mapping_kind::slice, {0, 1, 2, 3}},  // the stop is cut to the extent
        {spec(0, 4, 3), 4, qen::index_mapping_kind::slice, {0, 3}},
        {spec(3, none, 2), 10, qen::index_mapping_kind::slice, {3, 5, 7, 9}},
        {spec(3, 1), 10, qen::index_mapping_kind::slice, {}},  // a start past the stop selects nothing
        {spec(7, none), 4, qen::index_mapping_kind::slice, {}},
        {list({3, 0, 7}), 4, qen::index_mapping_kind::list, {3, 0, 7}},  // used unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extent);
        const index_mapping m = c.item.resolve(c.extent);
        EXPECT_EQ(m.kind(), c.kind);
        EXPECT_EQ(m.to_vector(), c.positions);
    }
    EXPECT_TRUE(subscript_item(whole).is_trivial());
    EXPECT_TRUE(subscript_item(spec(0, none)).is_trivial());
    EXPECT_FALSE(single(0).is_trivial());
    EXPECT_FALSE(subscript_item(spec(none, 3)).is_trivial());
    EXPECT_FALSE(subscript_item(index_mapping::make_trivial(3)).is_trivial());

    struct error_case {
        slice_spec s;
        std::string text;
    };
    const error_case errors[] = {
        {spec(-1, none), "Invalid Operation: Negative slice is not supported."},
        {spec(none, -2), "Invalid Operation: Negative slice is not supported."},
        {spec(0, 3, -1), "Invalid Operation: Negative slice is not supported."},
        {spec(0, 3, 0), "Invalid Operation: slice step cannot be zero"},
    };
    for (const auto& e : errors) {
        EXPECT_EQ(error_text<nd::invalid_operation>([&] { subscript_item(e.s).resolve(5); }), e.text);
    }
}

TEST(subscript_test, first_axis) {
    const array source = iota({5, 2});
    struct first_axis_case {
        subscript_item item;
        shape_list shape;
        values elements;
        bool shares_source;  // a row or run of rows of the source, no lazy view
    };
    const first_axis_case cases[] = {
        {single(2), {2}, {4, 5}, true},
        {spec(none, 4), {4, 2}, {0, 1, 2, 3, 4, 5, 6, 7}, true},
        {spec(3, 100), {2, 2}, {6, 7, 8, 9}, true},
        {spec(4, 2), {0, 2}, {}, true},
        {index_mapping::make_trivial(2), {2, 2}, {0, 1, 2, 3}, true},
        {spec(1, none, 2), {2, 2}, {2, 3, 6, 7}, false},
        {list({4, 0, 4}), {3, 2}, {8, 9, 0, 1, 8, 9}, false},
        {index_mapping(), {0, 2}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        const array a = nd::subscript(source, c.item);
        EXPECT_EQ(a.dtype(), nd::dtype::float64);
        EXPECT_EQ(extents(a), c.shape);
        EXPECT_EQ(a.ndim(), c.shape.size());
        EXPECT_EQ(elements(a), c.elements);
        EXPECT_EQ(a.is_packed(), c.shares_source);
        EXPECT_EQ(elements(nd::eval(a)), c.elements);
        EXPECT_EQ(extents(nd::eval(a)), c.shape);
        // The one-item list is the same subscript.
        EXPECT_EQ(elements(nd::subscript(source, subscript_list{c.item})), c.elements);
    }
    // A run of rows views the source's bytes.
    EXPECT_EQ(nd::subscript(source, subscript_item(spec(1, 3))).data().data(), source.data().data() + 2 * sizeof(double));
    // No items: the array itself.
    EXPECT_EQ(nd::subscript(source, subscript_list{}).data().data(), source.data().data());
}

TEST(subscript_test, first_axis_errors) {
    const array source = iota({10});
    struct error_case {
        array a;
        subscript_item item;
        std::string text;
    };
    const error_case index_errors[] = {
        {source, single(10), "Index 10 is out of bounds [0-10)"},
        {source, single(-1), "Index -1 is out of bounds [0-10)"},
        {source, list({12}), "Index 12 is out of bounds [0-10)"},
        {iota({0}), index_mapping::make_trivial(1), "Cannot subscript an empty array. Tried to subscript with index: 0"},
    };
    for (const auto& e : index_errors) {
        EXPECT_EQ(error_text<nd::index_out_of_bounds>([&] { nd::subscript(e.a, e.item); }), e.text);
    }
    const error_case invalid[] = {
        {array(), whole, "Invalid Operation: Null array"},
        {array::scalar(1.5), whole, "Invalid Operation: Can't slice empty array."},
        {source, spec(-2, none), "Invalid Operation: Negative slice is not supported."},
        {source, spec(0, 4, 0), "Invalid Operation: slice step cannot be zero"},
    };
    for (const auto& e : invalid) {
        EXPECT_EQ(error_text<nd::invalid_operation>([&] { nd::subscript(e.a, e.item); }), e.text);
    }
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { nd::impl::index_first_axis(array::scalar(1), index_mapping::make_single_index(0)); }),
              "Invalid Operation: Can't get size of scalar array.");
}

TEST(subscript_test, several_axes) {
    struct multi_case {
        shape_list source;
        subscript_list items;
        shape_list shape;
        values elements;
    };
    const multi_case cases[] = {
        {{4, 5}, {spec(1, 3), single(2)}, {2}, {7, 12}},
        {{4, 5}, {single(2), whole}, {5}, {10, 11, 12, 13, 14}},
        {{4, 5}, {spec(1, none), whole}, {3, 5}, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {{4, 5}, {spec(none, 9), whole}, {4, 5}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {{4, 5}, {spec(0, 4, 3), spec(3, none)}, {2, 2}, {3, 4, 18, 19}},
        {{4, 5}, {list({3, 0}), spec(1, 5, 2)}, {2, 2}, {16, 18, 1, 3}},
        {{4, 5}, {single(1), single(2)}, {}, {7}},
        {{2, 3, 4}, {whole, list({2})}, {2, 1, 4}, {8, 9, 10, 11, 20, 21, 22, 23}},
        {{2, 3, 4}, {single(1), whole, spec(1, 3)}, {3, 2}, {13, 14, 17, 18, 21, 22}},
        {{2, 3, 4}, {spec(1, 1), whole}, {0, 3, 4}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.source) + " -> " + ::testing::PrintToString(c.shape));
        for (const bool packed : {true, false}) {
            const array source = packed ? iota(c.source) : nd::test::lazy(iota(c.source));
            const array a = nd::subscript(source, c.items);
            EXPECT_EQ(a.dtype(), nd::dtype::float64);
            EXPECT_FALSE(a.is_dynamic());
            EXPECT_EQ(a.ndim(), c.shape.size());
            EXPECT_EQ(extents(a), c.shape);
            EXPECT_EQ(elements(a), c.elements);
            const array e = nd::eval(a);
            EXPECT_TRUE(e.is_packed());
            EXPECT_EQ(extents(e), c.shape);
            EXPECT_EQ(elements(e), c.elements);
            if (!c.shape.empty()) {
                // Rows walked one by one give the same elements as the flat reads.
                values walked;
                for (auto it = a.begin(), end = a.end(); !(it == end); ++it) {
                    const array row = *it;
                    for (const double v : row.is_scalar() ? values{row.value<double>(0)} : elements(row)) walked.push_back(v);
                }
                EXPECT_EQ(walked, c.elements);
            }
        }
    }
}

TEST(subscript_test, several_axes_errors) {
    const array source = iota({4, 5});
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { nd::subscript(source, subscript_list{whole, whole, whole}); }),
              "Invalid Operation: Can't slice array with more dimensions");
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { nd::subscript(array::scalar(2.0), subscript_list{whole, whole}); }),
              "Invalid Operation: Can't slice array with more dimensions");
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { nd::subscript(array(), subscript_list{whole, whole}); }),
              "Invalid Operation: Null array");

    // Positions are checked when elements are read, not when the view is built.
    const array a = nd::subscript(source, subscript_list{list({1, 7}), whole});
    EXPECT_EQ(extents(a), (shape_list{2, 5}));
    EXPECT_EQ(a.value<double>(4), 9.0);
    const std::string out_of_bounds = "Invalid Operation: Subscript index is out of array bounds.";
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { a.value<double>(5); }), out_of_bounds);
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { a[1]; }), out_of_bounds);
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { nd::eval(a); }), out_of_bounds);
    const array b = nd::subscript(source, subscript_list{single(4), whole});
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { b.value<double>(0); }), out_of_bounds);
    EXPECT_EQ(error_text<nd::index_out_of_bounds>([&] { a.value<double>(10); }), "Index 10 is out of bounds [0-10)");

    const array point = nd::subscript(source, subscript_list{single(1), single(2)});
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { point[0]; }), "Invalid Operation: Can't subscript scalar array.");
}

TEST(subscript_test, element_reads_by_width) {
    // At its own width an element reads as its bits; at another, as the converted integer.
    const auto first_of = [](array source) {
        return nd::subscript(std::move(source), subscript_list{whole, single(0)});
    };
    const array f64 = first_of(nd::test::dense<double>({2.75, 0}, {1, 2}));
    EXPECT_EQ(f64.holder()->raw<std::uint8_t>(0), 2);
    EXPECT_EQ(f64.holder()->raw<std::uint64_t>(0), std::bit_cast<std::uint64_t>(2.75));
    const array i8 = first_of(nd::test::dense<std::int8_t>({-1, 0, -128, 0}, {2, 2}));
    EXPECT_EQ(i8.holder()->raw<std::uint16_t>(0), 0xFFFF);
    EXPECT_EQ(i8.holder()->raw<std::uint64_t>(0), ~std::uint64_t{0});
    EXPECT_EQ(i8.holder()->raw<std::uint16_t>(1), 0xFF80);
    EXPECT_EQ(i8.value<int>(1), -128);
    const array u8 = first_of(nd::test::dense<std::uint8_t>({0xFF, 0}, {1, 2}));
    EXPECT_EQ(u8.holder()->raw<std::uint16_t>(0), 0x00FF);
    const array u16 = first_of(nd::test::dense<std::uint16_t>({0x1234, 0}, {1, 2}));
    EXPECT_EQ(u16.holder()->raw<std::uint8_t>(0), 0x34);
    const array u64 = first_of(nd::test::dense<std::uint64_t>({std::uint64_t{1} << 63, 0}, {1, 2}));
    EXPECT_EQ(u64.value<std::uint64_t>(0), std::uint64_t{1} << 63);
    const array h = first_of(nd::test::dense<base::float16>({base::float16::from_float(1.5f), base::float16()}, {1, 2}));
    EXPECT_EQ(h.value<float>(0), 1.5f);
    const std::uint8_t bool_bytes[] = {2, 0};
    const array flags = first_of(array::from_shared_data(nullptr, nd::byte_span(bool_bytes), qen::shape{1, 2}, nd::dtype::boolean));
    for (const std::uint64_t v : {std::uint64_t(flags.holder()->raw<std::uint8_t>(0)), std::uint64_t(flags.holder()->raw<std::uint16_t>(0)),
                                  std::uint64_t(flags.holder()->raw<std::uint64_t>(0))}) {
        EXPECT_EQ(v, 1u);
    }
    EXPECT_TRUE(flags.value<bool>(0));
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { f64.holder()->dict_value(0); }),
              "Invalid Operation: Can't convert array value to dict.");
}

TEST(subscript_test, dynamic_sources) {
    const array source = nd::test::rows({iota({2, 4}), iota({3, 4}), iota({1, 4})});
    const array a = nd::subscript(source, subscript_list{whole, spec(1, 3)});
    EXPECT_TRUE(a.is_dynamic());
    EXPECT_EQ(a.ndim(), source.ndim());
    EXPECT_EQ(a.dtype(), nd::dtype::float64);
    EXPECT_EQ(extents(a), (shape_list{3}));
    EXPECT_EQ(extents(a[0]), (shape_list{1, 4}));
    EXPECT_EQ(extents(a[1]), (shape_list{2, 4}));
    EXPECT_EQ(elements(a[1]), (values{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(extents(a[2]), (shape_list{0, 4}));  // the stop is cut to the row's one position

    const array b = nd::subscript(source, subscript_list{single(1), whole, single(0)});
    EXPECT_TRUE(b.is_dynamic());
    EXPECT_EQ(extents(b), (shape_list{1}));
    EXPECT_EQ(elements(b[0]), (values{0, 4, 8}));

    const array c = nd::subscript(source, subscript_list{list({2, 0}), single(3)});
    EXPECT_EQ(extents(c), (shape_list{2}));
    EXPECT_EQ(error_text<nd::index_out_of_bounds>([&] { c[0]; }), "Index 3 is out of bounds [0-1)");
    EXPECT_EQ(error_text<nd::index_out_of_bounds>([&] { c[1]; }), "Index 3 is out of bounds [0-2)");
}

TEST(subscript_test, dynamic_rows_selected_on_the_first_axis) {
    const array source = nd::test::rows({iota({2}), iota({3}), iota({1})});
    const array picked = nd::subscript(source, list({2, 0}));
    EXPECT_TRUE(picked.is_dynamic());
    EXPECT_EQ(extents(picked), (shape_list{2}));
    EXPECT_EQ(elements(picked[0]), (values{0}));
    EXPECT_EQ(elements(picked[1]), (values{0, 1}));
    // A run of rows of an array without its own range is a view over its rows.
    const array run = nd::subscript(source, subscript_item(spec(1, 3)));
    EXPECT_TRUE(run.is_dynamic());
    EXPECT_EQ(extents(run), (shape_list{2}));
    EXPECT_EQ(elements(run[0]), (values{0, 1, 2}));
    EXPECT_EQ(elements(nd::eval(nd::subscript(source, subscript_list{spec(0, 2), single(1)}))), (values{1, 1}));

    const array words = nd::make_string_vector_array({"a", "bb", "ccc"});
    const array w = nd::subscript(words, list({2, 0}));
    EXPECT_EQ(nd_test::text_of(w[0]), "ccc");
    EXPECT_EQ(nd_test::text_of(w[1]), "a");
}

TEST(subscript_test, views_of_views_ranges_and_lifetime) {
    array view;
    {
        const array source = iota({6, 3});
        view = nd::subscript(source, subscript_list{spec(0, 6, 2), spec(1, none)});  // rows 0, 2, 4; columns 1, 2
    }
    // The view keeps its source alive.
    EXPECT_EQ(elements(view), (values{1, 2, 7, 8, 13, 14}));
    const array tail = view.range_or_copy(1, 3);
    EXPECT_EQ(extents(tail), (shape_list{2, 2}));
    EXPECT_EQ(elements(tail), (values{7, 8, 13, 14}));
    EXPECT_EQ(elements(nd::subscript(view, subscript_list{list({2, 0}), single(0)})), (values{13, 1}));
    EXPECT_EQ(elements(nd::subscript(view, subscript_item(spec(1, none)))), (values{7, 8, 13, 14}));
    EXPECT_EQ(error_text<nd::index_out_of_bounds>([&] { view.range_or_copy(1, 4); }), "Index 4 is out of bounds [0-3)");
}

TEST(subscript_test, first_axis_slices) {
    const array source = iota({5});
    struct slice_case {
        slice_spec s;
        values elements;
    };
    const slice_case cases[] = {
        {spec(1, 3), {1, 2}},
        {spec(none, none), {0, 1, 2, 3, 4}},
        {spec(1, none, 3), {1, 4}},
        {spec(2, 99), {2, 3, 4}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(elements(nd::slice(source, c.s)), c.elements);
    }
    EXPECT_EQ(nd::slice(source, slice_spec::single(3)).value<double>(0), 3.0);
    EXPECT_EQ(error_text<nd::invalid_operation>([&] { nd::slice(source, spec(-1, 3)); }),
              "Invalid Operation: Negative slice is not supported.");
}

TEST(subscript_test, shapes_of_mappings) {
    const index_mapping mappings[] = {index_mapping::make_single_index(1), index_mapping::make_list({0, 1, 2})};
    EXPECT_EQ(extents(nd::impl::subscript_shape(qen::shape{5, 6, 7}, mappings)), (shape_list{3, 7}));
    EXPECT_EQ(error_text<qen::out_of_range>([&] { nd::impl::subscript_shape(qen::shape{5}, mappings); }),
              "Can't subscript more than dimensions. Shape has 1 dimensions, but 2 were requested.");
}

TEST(subscript_test, dictionary_elements) {
    boost::container::vector<nd::dict> six;
    for (int i = 0; i < 6; ++i) {
        six.push_back(nd::from_json(qen::const_json::parse(fmt::format(R"({{"i": {}}})", i))).value<nd::dict>(0));
    }
    const array grid = array::from_vector_with_shape(std::move(six), qen::shape{2, 3});
    const array a = nd::subscript(grid, subscript_list{list({1, 0}), spec(1, 3)});
    EXPECT_EQ(a.dtype(), nd::dtype::object);
    EXPECT_EQ(extents(a), (shape_list{2, 2}));
    std::vector<std::string> texts;
    for (std::int64_t i = 0; i < 4; ++i) {
        texts.push_back(a.value<nd::dict>(i).to_json_string());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"i":4})", R"({"i":5})", R"({"i":1})", R"({"i":2})"}));
    EXPECT_EQ(a[1][0].value<nd::dict>(0).to_json_string(), R"({"i":1})");
    EXPECT_EQ(error_text<nd::non_numeric_dtype>([&] { a.holder()->raw<std::uint64_t>(0); }), "Dtype object is not numeric.");
}

}  // namespace
