// velari_core::expr: the query language's expression tree. The statement translation builds it,
// the expression compiler walks it, the planner and the index holders inspect it to recognise
// index searches, and EXPLAIN prints it. A node owns its literals and shares its sub-nodes, so
// copies are cheap; trees are never changed once built, so any number of threads may read them.
#pragma once

#include "format/types/exception.hpp"
#include "nd/array.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velari_core {

// The kind of a node: the index of its alternative.
enum class expr_kind : std::uint32_t {
    float_literal = 0,
    string_literal = 1,
    integer_literal = 2,
    bool_literal = 3,
    array_constant = 4,
    star = 5,
    parameter = 6,
    column_ref = 7,
    function_call = 8,
    unary = 9,
    binary = 10,
    ternary = 11,
    array_literal = 12,
    multi_subscript = 13,
    key_subscript = 14,
    index_subscript = 15,
    slice = 16,
    none = 17,
};

enum class unary_operator : std::uint8_t { logical_not = 0, negate = 1, is_null = 2 };

enum class binary_operator : std::uint8_t {
    plus = 0,
    minus = 1,
    multiply = 2,
    divide = 3,
    modulo = 4,
    equal = 5,
    not_equal = 6,
    less = 7,
    less_equal = 8,
    greater = 9,
    greater_equal = 10,
    logical_and = 11,
    logical_or = 12,
    in = 13,
    like = 14,
    not_like = 15,
    ilike = 16,
};

enum class ternary_operator : std::uint8_t { between = 0 };

using unary_op = unary_operator;
using binary_op = binary_operator;
using ternary_op = ternary_operator;

struct expr;

using expr_list = std::vector<expr>;
using expr_pair_list = std::vector<std::pair<expr, expr>>;
// A call's arguments: a plain list (alternative 0) or key : value pairs (alternative 1).
using expr_arguments = std::variant<expr_list, expr_pair_list>;

struct star_expr {};
// The zero-based position of a ? among the parameters of the query.
struct parameter_expr {
    std::int32_t position = 0;
};
// A column as written, with the dataset alias written before a dot (empty when none).
struct column_expr {
    std::string name;
    std::string table;
};
// A call; the name keeps the letter case it was written in.
struct function_expr {
    std::string name;
    std::shared_ptr<const expr_arguments> arguments;
};
struct unary_expr {
    std::shared_ptr<const expr> operand;
    unary_operator op = unary_operator::logical_not;
};
struct binary_expr {
    std::shared_ptr<const std::pair<expr, expr>> operands;
    binary_operator op = binary_operator::plus;
};
// BETWEEN: value, lower bound, upper bound.
struct ternary_expr {
    std::shared_ptr<const std::array<expr, 3>> operands;
    ternary_operator op = ternary_operator::between;
};
struct array_expr {
    std::shared_ptr<const expr_list> elements;
};
// x[i, j, ...]: integer literals for positions, slices for ranges.
struct index_expr {
    std::shared_ptr<const expr> base;
    std::shared_ptr<const expr_list> subscripts;
};
// x['key']
struct key_index_expr {
    std::shared_ptr<const expr> base;
    std::shared_ptr<const std::string> key;
};
// x[i] with a computed i.
struct dynamic_index_expr {
    std::shared_ptr<const expr> base;
    std::shared_ptr<const expr> index;
};
// start:stop:step; an omitted bound is the empty expression.
struct slice_expr {
    std::shared_ptr<const std::array<expr, 3>> bounds;
};
struct empty_expr {};

// The column data a DATA(column, row) call reads: ordered by table, name, then row (signed),
// so that it keys the map of values the executor fetches for every batch.
struct data_reference {
    std::string table;
    std::string name;
    std::int64_t row = 0;
    friend auto operator<=>(const data_reference&, const data_reference&) = default;
};

using references_map = std::map<data_reference, nd::array>;

struct expr {
    using value_type = std::variant<double, std::string, std::int64_t, bool, nd::array, star_expr, parameter_expr,
                                    column_expr, function_expr, unary_expr, binary_expr, ternary_expr, array_expr,
                                    index_expr, key_index_expr, dynamic_index_expr, slice_expr, empty_expr>;

    // The empty expression.
    expr() noexcept : value_(std::in_place_index<17>) {}
    explicit expr(value_type value) noexcept : value_(std::move(value)) {}

    // Makers of each kind.
    static expr float_literal(double v) { return expr(std::in_place_index<0>, v); }
    static expr string_literal(std::string v) { return expr(std::in_place_index<1>, std::move(v)); }
    static expr integer_literal(std::int64_t v) { return expr(std::in_place_index<2>, v); }
    static expr bool_literal(bool v) { return expr(std::in_place_index<3>, v); }
    static expr array_constant(nd::array v) { return expr(std::in_place_index<4>, std::move(v)); }
    static expr star() { return expr(std::in_place_index<5>); }
    static expr parameter(std::int32_t position) { return expr(std::in_place_index<6>, parameter_expr{position}); }
    static expr column(std::string name, std::string table = {});
    static expr call(std::string name, expr_list arguments);
    static expr call_with_pairs(std::string name, expr_pair_list arguments);
    static expr unary(unary_operator op, expr operand);
    static expr binary(binary_operator op, expr left, expr right);
    static expr ternary(ternary_operator op, expr value, expr lower, expr upper);
    static expr array_literal(expr_list elements);
    static expr multi_subscript(expr base, expr_list subscripts);
    static expr key_subscript(expr base, std::string key);
    static expr index_subscript(expr base, expr index);
    static expr slice(expr start, expr stop, expr step);

    expr_kind kind() const noexcept { return static_cast<expr_kind>(value_.index()); }
    const value_type& value() const noexcept { return value_; }
    // The payload of one alternative; another kind throws std::bad_variant_access.
    template <class T>
    const T& as() const {
        return std::get<T>(value_);
    }

    // A call's argument list; a call with pairs throws exception "Function {} has argument
    // pairs, instead of a list of arguments". Another kind throws std::bad_variant_access.
    static const expr_list& arguments(const expr& e);
    // A call's pairs; a call with a list throws exception "Function {} has a list of
    // arguments, instead of argument pairs".
    static const expr_pair_list& argument_pairs(const expr& e);
    // The call's name with ASCII letters upper-cased.
    static std::string function_name_upper(const expr& e);
    // Throw expr_error "Function '{}' requires {} arguments, but {} is provided." unless the call
    // has n arguments; n = 2147483647 accepts any call.
    static void check_argument_count(const std::string& name, const expr& e, std::int32_t n);
    // DATA(column, integer) in any letter case. A DATA call with pairs throws as arguments().
    static bool is_data_function(const expr& e);
    // The reference of a DATA(column, integer) call; another shape throws std::bad_variant_access.
    static data_reference to_data_reference(const expr& e);

    // The value of a numeric literal, also under any number of minus signs: a string literal
    // throws expr_error "Can't convert string to number.", a column "Tensor should be on the left
    // side of the expression", another unary operator "Can't get value of the expression";
    // other kinds throw std::bad_variant_access. For bool, a bool literal gives its value and a
    // number is true when not 0. Instances: float, double, int32, int64, bool.
    template <class T>
    static T number_value(const expr& e);
    static std::int32_t int_value(const expr& e) { return number_value<std::int32_t>(e); }

    // The expression as query text. The empty expression and unknown operator codes throw
    // exception "Unknown expression type: {}" and the like.
    static std::string to_string(const expr& e);
    static std::string unary_to_string(const unary_expr& e);
    static std::string binary_to_string(const binary_expr& e);

    // The array of an ARRAY[...] literal: str for string elements, else float32 (nested literals
    // stacked along a new first axis); ARRAY[] is an empty float32 array. Malformed elements
    // throw expr_error.
    static nd::array array_value(const expr& e);
    // The numeric form; a literal without elements throws std::out_of_range.
    static nd::array numeric_array_value(const expr& e);

private:
    template <std::size_t I, class... A>
    explicit expr(std::in_place_index_t<I> i, A&&... args) : value_(i, std::forward<A>(args)...) {}

    value_type value_;
};

extern template float expr::number_value<float>(const expr&);
extern template double expr::number_value<double>(const expr&);
extern template std::int32_t expr::number_value<std::int32_t>(const expr&);
extern template std::int64_t expr::number_value<std::int64_t>(const expr&);
extern template bool expr::number_value<bool>(const expr&);

// The function a compiled DATA(column, row) call evaluates to: it returns the map's array for
// the call's reference (a copy sharing the data). A key missing from the map throws exception
// "No data was fetched for DATA({}, {})".
std::function<nd::array(const references_map&)> get_data_reference_functor(const expr& e);

}  // namespace velari_core
