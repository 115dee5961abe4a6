#include "format/expr/expr.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"
#include "builders.hpp"

#include "nd/impl/dense_array.hpp"
#include "nd/literal.hpp"

#include <boost/container/vector.hpp>

namespace {

using format_test::typed_error_of;
using velari_core::binary_operator;
using velari_core::expr;
using velari_core::expr_error;
using velari_core::expr_kind;
using velari_core::unary_operator;

using namespace expr_test;

nd::array float_vector(boost::container::vector<float> v) {
    const auto n = static_cast<std::int64_t>(v.size());
    return nd::array::from_vector_with_shape(std::move(v), qen::shape{n});
}

TEST(expr_text, prints_every_kind) {
    const struct {
        expr e;
        std::string text;
    } cases[] = {
        {expr::float_literal(1.5), "1.500000"},
        {expr::float_literal(-0.25), "-0.250000"},
        {str("it's"), "'it's'"},
        {num(-42), "-42"},
        {expr::bool_literal(true), "1"},
        {expr::bool_literal(false), "0"},
        {expr::star(), "*"},
        {expr::parameter(3), "?"},
        {col("images"), "images"},
        {col("images", "ds"), "ds.images"},
        {expr::call("cosine_similarity", {col("emb"), arr({num(1), num(2)})}), "cosine_similarity(emb, ARRAY[1, 2])"},
        {expr::call("f", {}), "f()"},
        {expr::call_with_pairs("opts", {{str("k"), num(1)}, {str("j"), col("c")}}), "opts('k' : 1, 'j' : c)"},
        {expr::unary(unary_operator::logical_not, expr::unary(unary_operator::is_null, col("a"))), "NOT a IS NULL"},
        {neg(neg(num(2))), "--2"},
        {expr::ternary(velari_core::ternary_operator::between, col("x"), num(1), num(10)), "x BETWEEN 1 AND 10"},
        {bin(binary_operator::like, col("name"), str("a%")), "name LIKE 'a%'"},
        {bin(binary_operator::not_like, col("col", "ds"), str("b")), "ds.col NOT LIKE 'b'"},
        {bin(binary_operator::in, col("x"), arr({str("a"), str("b")})), "x IN (ARRAY['a', 'b'])"},
        // Precedence is not restored: (a + b) * c prints without parentheses.
        {bin(binary_operator::multiply, bin(binary_operator::plus, col("a"), col("b")), col("c")), "a + b * c"},
        {bin(binary_operator::ilike, col("a"), str("x")), "a ILIKE 'x'"},
        {bin(binary_operator::greater_equal, col("a"), num(0)), "a >= 0"},
        {bin(binary_operator::logical_or, col("a"), col("b")), "a OR b"},
        {expr::multi_subscript(col("x"), {num(1), expr::slice(num(0), num(4), num(2))}), "x[1, 0:4:2]"},
        {expr::key_subscript(col("meta"), "label"), "meta['label']"},
        {expr::index_subscript(col("x"), bin(binary_operator::minus, col("i"), num(1))), "x[i - 1]"},
        {expr::array_constant(float_vector({1, 2})), nd::array_to_literal(float_vector({1, 2}))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expr::to_string(c.e), c.text);
    }
    EXPECT_EQ(expr::to_string(expr::array_constant(float_vector({1, 2}))),
              "ARRAY[ARRAY[1.000000], ARRAY[2.000000]]");
}

TEST(expr_text, refuses_what_it_cannot_print) {
    const auto bad_unary = expr(velari_core::unary_expr{std::make_shared<const expr>(num(1)), unary_operator{3}});
    const auto bad_binary = expr(velari_core::binary_expr{
        std::make_shared<const std::pair<expr, expr>>(num(1), num(2)), binary_operator{17}});
    const auto bad_ternary = expr(velari_core::ternary_expr{
        std::make_shared<const std::array<expr, 3>>(std::array<expr, 3>{num(1), num(2), num(3)}),
        velari_core::ternary_operator{1}});
    const struct {
        expr e;
        std::string message;
    } cases[] = {
        {expr(), "Unknown expression type: 17"},
        // An omitted slice bound cannot be printed, and the error ends the whole printing.
        {expr::call("f", {expr::slice(num(1), expr(), expr())}), "Unknown expression type: 17"},
        {bad_unary, "Unknown unary operator type: 3"},
        {bad_binary, "Unknown binary operator type: 17"},
        {bad_ternary, "Unknown ternary operator type: 1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typed_error_of<velari_core::exception>([&] { expr::to_string(c.e); }), c.message);
    }
    EXPECT_EQ(typed_error_of<nd::non_numeric_dtype>(
                  [] { expr::to_string(expr::array_constant(nd::array::from_string("x"))); }),
              "Dtype str is not numeric.");
}

TEST(expr_calls, arguments_names_and_counts) {
    const expr listed = expr::call("l2_norm", {col("a"), num(1)});
    const expr paired = expr::call_with_pairs("Opts", {{str("k"), num(1)}});
    EXPECT_EQ(expr::arguments(listed).size(), 2u);
    EXPECT_EQ(expr::argument_pairs(paired).size(), 1u);
    EXPECT_EQ(expr::function_name_upper(listed), "L2_NORM");
    EXPECT_EQ(expr::function_name_upper(expr::call("data", {})), "DATA");

    EXPECT_EQ(typed_error_of<velari_core::exception>([&] { expr::arguments(paired); }),
              "Function Opts has argument pairs, instead of a list of arguments");
    EXPECT_EQ(typed_error_of<velari_core::exception>([&] { expr::argument_pairs(listed); }),
              "Function l2_norm has a list of arguments, instead of argument pairs");
    EXPECT_EQ(typed_error_of<expr_error>([&] { expr::check_argument_count("NORM", listed, 1); }),
              "Function 'NORM' requires 1 arguments, but 2 is provided.");
    EXPECT_EQ(typed_error_of<velari_core::exception>([&] { expr::check_argument_count("OPTS", paired, 1); }),
              "Function Opts has argument pairs, instead of a list of arguments");
    EXPECT_NO_THROW(expr::check_argument_count("L2_NORM", listed, 2));
    EXPECT_NO_THROW(expr::check_argument_count("ANY", paired, 2147483647));
    EXPECT_NO_THROW(expr::check_argument_count("ANY", col("a"), 2147483647));

    EXPECT_THROW(expr::function_name_upper(col("a")), std::bad_variant_access);
    EXPECT_THROW(expr::arguments(num(1)), std::bad_variant_access);
    EXPECT_THROW(expr::check_argument_count("X", col("a"), 1), std::bad_variant_access);
}

TEST(expr_data, references_and_their_lookup) {
    const struct {
        expr e;
        bool is_data;
    } cases[] = {
        {expr::call("DATA", {col("images"), num(5)}), true},
        {expr::call("data", {col("images", "ds"), num(-3)}), true},
        {expr::call("DATA", {str("images"), num(3)}), false},
        {expr::call("DATA", {col("images")}), false},
        {expr::call("DATA", {col("images"), expr::float_literal(1.5)}), false},
        {expr::call("DATUM", {col("images"), num(5)}), false},
        {col("DATA"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expr::is_data_function(c.e), c.is_data) << expr::to_string(c.e);
    }
    EXPECT_EQ(typed_error_of<velari_core::exception>([] {
                  expr::is_data_function(expr::call_with_pairs("Data", {{col("a"), num(1)}}));
              }),
              "Function Data has argument pairs, instead of a list of arguments");

    const auto plain = expr::to_data_reference(expr::call("DATA", {col("images"), num(5)}));
    EXPECT_EQ(plain, (velari_core::data_reference{"", "images", 5}));
    const auto qualified = expr::to_data_reference(expr::call("DATA", {col("images", "ds"), num(3)}));
    EXPECT_EQ(qualified, (velari_core::data_reference{"ds", "images", 3}));
    EXPECT_THROW(expr::to_data_reference(expr::call("DATA", {str("images"), num(3)})), std::bad_variant_access);

    // Ordered by table, then name (a proper prefix first), then row as a signed number.
    using ref = velari_core::data_reference;
    EXPECT_LT((ref{"", "b", 9}), (ref{"a", "a", 0}));
    EXPECT_LT((ref{"", "im", 9}), (ref{"", "images", 0}));
    EXPECT_LT((ref{"", "images", -1}), (ref{"", "images", 0}));

    const auto lookup = velari_core::get_data_reference_functor(expr::call("DATA", {col("images", "ds"), num(-1)}));
    velari_core::references_map data;
    data[ref{"ds", "images", 1}] = nd::array::scalar(1);
    EXPECT_EQ(typed_error_of<velari_core::exception>([&] { lookup(data); }),
              "No data was fetched for DATA(ds.images, -1)");
    data[ref{"ds", "images", -1}] = nd::array::scalar(7);
    EXPECT_EQ(lookup(data).value<int>(0), 7);
}

TEST(expr_values, numbers_of_literals) {
    EXPECT_EQ(expr::number_value<float>(expr::float_literal(2.5)), 2.5f);
    EXPECT_EQ(expr::number_value<float>(neg(num(3))), -3.0f);
    EXPECT_EQ(expr::number_value<float>(neg(neg(expr::float_literal(0.5)))), 0.5f);
    EXPECT_EQ(expr::int_value(expr::float_literal(-2.7)), -2);
    EXPECT_EQ(expr::int_value(neg(neg(neg(num(4))))), -4);
    // Conversions that a plain cast leaves undefined saturate or wrap instead.
    EXPECT_EQ(expr::int_value(expr::float_literal(1e30)), 2147483647);
    EXPECT_EQ(expr::number_value<std::int64_t>(neg(num(std::numeric_limits<std::int64_t>::min()))),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(expr::number_value<bool>(expr::bool_literal(true)));
    EXPECT_TRUE(expr::number_value<bool>(neg(num(2))));
    EXPECT_FALSE(expr::number_value<bool>(expr::float_literal(0.0)));

    const struct {
        expr e;
        std::string message;
    } errors[] = {
        {str("1"), "Can't convert string to number."},
        {neg(str("1")), "Can't convert string to number."},
        {col("x"), "Tensor should be on the left side of the expression"},
        {expr::unary(unary_operator::logical_not, num(1)), "Can't get value of the expression"},
    };
    for (const auto& c : errors) {
        EXPECT_EQ(typed_error_of<expr_error>([&] { expr::number_value<float>(c.e); }), c.message);
    }
    EXPECT_THROW(expr::number_value<float>(expr::bool_literal(true)), std::bad_variant_access);
    EXPECT_THROW(expr::number_value<float>(expr::parameter(0)), std::bad_variant_access);
    EXPECT_THROW(expr::number_value<float>(bin(binary_operator::plus, num(1), num(2))), std::bad_variant_access);
}

std::string text_of(const nd::array& a) {
    const auto bytes = a.data();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<float> floats_of(const nd::array& a) {
    std::vector<float> out;
    const nd::array dense = nd::eval(a);
    const auto n = dense.volume();
    for (std::int64_t i = 0; i < n; ++i) {
        out.push_back(dense.value<float>(i));
    }
    return out;
}

TEST(expr_values, array_literals) {
    const nd::array empty = expr::array_value(arr({}));
    EXPECT_EQ(empty.dtype(), nd::dtype::float32);
    EXPECT_EQ(format_test::extents(empty), std::vector<std::int64_t>{0});

    const nd::array numbers = expr::array_value(arr({num(1), neg(num(2)), expr::float_literal(3.5)}));
    EXPECT_EQ(numbers.dtype(), nd::dtype::float32);
    EXPECT_EQ(floats_of(numbers), (std::vector<float>{1, -2, 3.5}));

    const nd::array matrix = expr::array_value(arr({arr({num(1), num(2)}), arr({num(3), num(4)})}));
    EXPECT_EQ(matrix.dtype(), nd::dtype::float32);
    EXPECT_EQ(format_test::extents(matrix), (std::vector<std::int64_t>{2, 2}));
    EXPECT_EQ(floats_of(matrix), (std::vector<float>{1, 2, 3, 4}));

    const nd::array strings = expr::array_value(arr({str("a"), str("b")}));
    EXPECT_EQ(strings.dtype(), nd::dtype::str);
    ASSERT_EQ(strings.size(), 2);
    EXPECT_EQ(text_of(strings[1]), "b");

    EXPECT_EQ(expr::array_value(arr({expr(), num(1)})).size(), 0);

    const char* const column_message =
        "ARRAY element can't contain tensor name. If you meant to use string literals, use single quotes. Passed "
        "tensor name: \"b\"";
    const struct {
        expr e;
        std::string message;
    } errors[] = {
        {arr({str("a"), col("b")}), column_message},
        {arr({num(1), col("b", "ds")}), column_message},
        {arr({str("a"), expr::call("lower", {str("B")})}), "ARRAY element should contain same type. Expected string but got: \"lower\""},
        {arr({str("a"), num(1)}), "ARRAY element should contain same type. Expected string but got: \"1\""},
        {arr({num(1), str("a")}), "ARRAY element should contain same type. Expected numeric type but got string: \"a\""},
        {arr({num(1), expr::bool_literal(true)}), "ARRAY element can't be converted to literal: \"1\""},
        {arr({num(1), bin(binary_operator::plus, num(1), num(2))}), "ARRAY element can't be converted to literal: \"1 + 2\""},
        {arr({arr({num(1)}), num(2)}), "ARRAY element can't be converted to literal: \"2\""},
        {arr({arr({str("a")})}), "ARRAY element should contain same type. Expected numeric type but got string: \"a\""},
        // The first failing element is the one reported.
        {arr({num(1), col("b"), str("c")}), column_message},
    };
    for (const auto& c : errors) {
        EXPECT_EQ(typed_error_of<expr_error>([&] { expr::array_value(c.e); }), c.message) << expr::to_string(c.e);
    }
    EXPECT_THROW(expr::array_value(arr({arr({}), arr({num(1)})})), std::out_of_range);
    EXPECT_THROW(expr::array_value(num(1)), std::bad_variant_access);
    EXPECT_THROW(expr::numeric_array_value(arr({})), std::out_of_range);
}

TEST(expr_tree, copies_share_sub_nodes) {
    const expr tree = bin(binary_operator::plus, col("a"), num(1));
    const expr copy = tree;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(tree.as<velari_core::binary_expr>().operands.get(), copy.as<velari_core::binary_expr>().operands.get());
    EXPECT_EQ(copy.kind(), expr_kind::binary);
    EXPECT_EQ(expr().kind(), expr_kind::none);
}

}  // namespace
