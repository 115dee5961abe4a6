#include "format/expr/top_k.hpp"

namespace velari_core {

namespace {

top_k_sample_function constant_sample(nd::array value) {
    return [value = std::move(value)](const references_map&, std::int64_t) { return value; };
}

// Element `position` of parameter row `row`; both are checked, since the array's own subscript
// does not check its index.
nd::array parameter_value(const nd::array& parameters, std::int64_t row, std::int32_t position) {
    if (row < 0 || parameters.is_null() || parameters.is_scalar() ||
        static_cast<std::uint64_t>(row) >= static_cast<std::uint32_t>(parameters.size())) {
        throw exception("Parameter index out of bounds.");
    }
    nd::array values = parameters[row];
    if (position < 0 || values.is_scalar() || position >= values.size()) {
        throw exception("Parameter index out of bounds.");
    }
    return values[position];
}

}  // namespace

top_k_sample_function get_top_k_binary_function_search_sample(const expr& constant, const nd::array& parameters) {
    if (constant.kind() == expr_kind::array_literal) {
        return constant_sample(expr::array_value(constant));
    }
    if (expr::is_data_function(constant)) {
        return [lookup = get_data_reference_functor(constant)](const references_map& data, std::int64_t) {
            return lookup(data);
        };
    }
    switch (constant.kind()) {
    case expr_kind::float_literal: return constant_sample(nd::array::scalar(expr::number_value<float>(constant)));
    case expr_kind::string_literal: return constant_sample(nd::array::from_string(constant.as<std::string>()));
    case expr_kind::integer_literal:
        return constant_sample(nd::array::scalar(static_cast<std::int32_t>(constant.as<std::int64_t>())));
    case expr_kind::bool_literal: return constant_sample(nd::array::scalar(constant.as<bool>()));
    case expr_kind::array_constant: return constant_sample(constant.as<nd::array>());
    case expr_kind::parameter:
        return [parameters, position = constant.as<parameter_expr>().position](const references_map&,
                                                                                std::int64_t row) {
            return parameter_value(parameters, row, position);
        };
    default: throw exception("Expression is not const.");
    }
}

top_k_search parse_top_k_search(const top_k_request& request) {
    const expr& order = request.order_by;
    if (order.kind() != expr_kind::function_call) {
        return {};
    }
    try {
        top_k_search result;
        result.function = expr::function_name_upper(order);
        result.limit = request.limit;
        result.descending = request.descending;
        const expr* column = nullptr;
        const expr* constant = nullptr;
        if (result.function == "L2_NORM") {
            expr::check_argument_count(result.function, order, 1);
            const expr& argument = expr::arguments(order).front();
            if (argument.kind() == expr_kind::binary && argument.as<binary_expr>().op == binary_operator::minus) {
                const auto& operands = *argument.as<binary_expr>().operands;
                column = &operands.first;
                constant = &operands.second;
            }
        } else {
            expr::check_argument_count(result.function, order, 2);
            column = &expr::arguments(order)[0];
            constant = &expr::arguments(order)[1];
        }
        if (column != nullptr && column->kind() == expr_kind::column_ref) {
            result.sample = get_top_k_binary_function_search_sample(*constant, request.parameters);
            result.column = column->as<column_expr>().name;
        }
        return result;
    } catch (const exception&) {
        // Not a shape an index answers: a wrong argument count, key : value arguments, a side
        // that is not constant, or an ARRAY literal whose elements do not convert.
        return {};
    }
}

}  // namespace velari_core
