// The expression tree's makers and the helpers the compiler and the search recognition share.
#include "format/expr/expr.hpp"

#include <cctype>
#include <limits>
#include <type_traits>

namespace velari_core {

namespace {

// Truncation toward zero, saturated at the integer's range (NaN gives 0) where a plain cast
// would be undefined.
template <class T>
T truncate(double v) {
    if (!(v == v)) {
        return 0;
    }
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(v);
}

}  // namespace

expr expr::column(std::string name, std::string table) {
    return expr(std::in_place_index<7>, column_expr{std::move(name), std::move(table)});
}

expr expr::call(std::string name, expr_list arguments) {
    return expr(std::in_place_index<8>,
                function_expr{std::move(name), std::make_shared<const expr_arguments>(std::move(arguments))});
}

expr expr::call_with_pairs(std::string name, expr_pair_list arguments) {
    return expr(std::in_place_index<8>,
                function_expr{std::move(name), std::make_shared<const expr_arguments>(std::move(arguments))});
}

expr expr::unary(unary_operator op, expr operand) {
    return expr(std::in_place_index<9>, unary_expr{std::make_shared<const expr>(std::move(operand)), op});
}

expr expr::binary(binary_operator op, expr left, expr right) {
    return expr(std::in_place_index<10>,
                binary_expr{std::make_shared<const std::pair<expr, expr>>(std::move(left), std::move(right)), op});
}

expr expr::ternary(ternary_operator op, expr value, expr lower, expr upper) {
    return expr(std::in_place_index<11>,
                ternary_expr{std::make_shared<const std::array<expr, 3>>(
                                 std::array<expr, 3>{std::move(value), std::move(lower), std::move(upper)}),
                             op});
}

expr expr::array_literal(expr_list elements) {
    return expr(std::in_place_index<12>, array_expr{std::make_shared<const expr_list>(std::move(elements))});
}

expr expr::multi_subscript(expr base, expr_list subscripts) {
    return expr(std::in_place_index<13>, index_expr{std::make_shared<const expr>(std::move(base)),
                                                    std::make_shared<const expr_list>(std::move(subscripts))});
}

expr expr::key_subscript(expr base, std::string key) {
    return expr(std::in_place_index<14>, key_index_expr{std::make_shared<const expr>(std::move(base)),
                                                        std::make_shared<const std::string>(std::move(key))});
}

expr expr::index_subscript(expr base, expr index) {
    return expr(std::in_place_index<15>, dynamic_index_expr{std::make_shared<const expr>(std::move(base)),
                                                            std::make_shared<const expr>(std::move(index))});
}

expr expr::slice(expr start, expr stop, expr step) {
    return expr(std::in_place_index<16>, slice_expr{std::make_shared<const std::array<expr, 3>>(std::array<expr, 3>{
                                             std::move(start), std::move(stop), std::move(step)})});
}

const expr_list& expr::arguments(const expr& e) {
    const auto& call = e.as<function_expr>();
    if (const auto* list = std::get_if<expr_list>(call.arguments.get())) {
        return *list;
    }
    throw exception("Function {} has argument pairs, instead of a list of arguments", call.name);
}

const expr_pair_list& expr::argument_pairs(const expr& e) {
    const auto& call = e.as<function_expr>();
    if (const auto* pairs = std::get_if<expr_pair_list>(call.arguments.get())) {
        return *pairs;
    }
    throw exception("Function {} has a list of arguments, instead of argument pairs", call.name);
}

std::string expr::function_name_upper(const expr& e) {
    std::string name = e.as<function_expr>().name;
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
}

void expr::check_argument_count(const std::string& name, const expr& e, std::int32_t n) {
    if (n == std::numeric_limits<std::int32_t>::max()) {
        return;
    }
    const auto count = arguments(e).size();
    if (count != static_cast<std::size_t>(n)) {
        throw expr_error("Function '{}' requires {} arguments, but {} is provided.", name, n, count);
    }
}

bool expr::is_data_function(const expr& e) {
    if (e.kind() != expr_kind::function_call || function_name_upper(e) != "DATA") {
        return false;
    }
    const auto& args = arguments(e);
    return args.size() == 2 && args[0].kind() == expr_kind::column_ref && args[1].kind() == expr_kind::integer_literal;
}

data_reference expr::to_data_reference(const expr& e) {
    const auto& args = std::get<expr_list>(*e.as<function_expr>().arguments);
    if (args.size() != 2) {
        throw std::bad_variant_access();
    }
    const auto& column = args[0].as<column_expr>();
    return data_reference{column.table, column.name, args[1].as<std::int64_t>()};
}

template <class T>
T expr::number_value(const expr& e) {
    switch (e.kind()) {
    case expr_kind::float_literal:
        if constexpr (std::is_same_v<T, bool>) {
            return e.as<double>() != 0;
        } else if constexpr (std::is_integral_v<T>) {
            return truncate<T>(e.as<double>());
        } else {
            return static_cast<T>(e.as<double>());
        }
    case expr_kind::integer_literal:
        if constexpr (std::is_same_v<T, bool>) {
            return e.as<std::int64_t>() != 0;
        } else {
            return static_cast<T>(e.as<std::int64_t>());
        }
    case expr_kind::bool_literal:
        if constexpr (std::is_same_v<T, bool>) {
            return e.as<bool>();
        }
        break;
    case expr_kind::string_literal: throw expr_error("Can't convert string to number.");
    case expr_kind::column_ref: throw expr_error("Tensor should be on the left side of the expression");
    case expr_kind::unary: {
        const auto& u = e.as<unary_expr>();
        if (u.op != unary_operator::negate) {
            throw expr_error("Can't get value of the expression");
        }
        if constexpr (std::is_same_v<T, bool>) {
            return number_value<bool>(*u.operand);
        } else if constexpr (std::is_integral_v<T>) {
            // Wrapping negation: the most negative value stays itself rather than overflow.
            using U = std::make_unsigned_t<T>;
            return static_cast<T>(U{0} - static_cast<U>(number_value<T>(*u.operand)));
        } else {
            return -number_value<T>(*u.operand);
        }
    }
    default: break;
    }
    throw std::bad_variant_access();
}

template float expr::number_value<float>(const expr&);
template double expr::number_value<double>(const expr&);
template std::int32_t expr::number_value<std::int32_t>(const expr&);
template std::int64_t expr::number_value<std::int64_t>(const expr&);
template bool expr::number_value<bool>(const expr&);

std::function<nd::array(const references_map&)> get_data_reference_functor(const expr& e) {
    return [reference = expr::to_data_reference(e)](const references_map& data) {
        const auto found = data.find(reference);
        if (found == data.end()) {
            const std::string column =
                reference.table.empty() ? reference.name : reference.table + "." + reference.name;
            throw exception("No data was fetched for DATA({}, {})", column, reference.row);
        }
        return found->second;
    };
}

}  // namespace velari_core
