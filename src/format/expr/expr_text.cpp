// Expressions back to query text, and ARRAY[...] literals of constants to arrays.
#include "format/expr/expr.hpp"
#include "nd/containers/eval.hpp"
#include "nd/impl/dense_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/string_array.hpp"
#include "nd/literal.hpp"

#include <fmt/format.h>

#include <boost/container/vector.hpp>

#include <stdexcept>

namespace velari_core {

namespace {

constexpr std::string_view binary_texts[] = {"+", "-",  "*",  "/",   "%",  "=",  "!=",       "<",    "<=",
                                             ">", ">=", "AND", "OR", "IN", "LIKE", "NOT LIKE", "ILIKE"};

// Append each part's text, separated by ", ".
template <class Range, class Print>
std::string join(const Range& parts, Print print) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) {
            out += ", ";
        }
        out += print(part);
    }
    return out;
}

std::string print(const expr& e) { return expr::to_string(e); }

std::string print_arguments(const expr_arguments& arguments) {
    if (const auto* list = std::get_if<expr_list>(&arguments)) {
        return join(*list, print);
    }
    return join(std::get<expr_pair_list>(arguments), [](const std::pair<expr, expr>& p) {
        return fmt::format("{} : {}", print(p.first), print(p.second));
    });
}

nd::array empty_float_array() {
    return nd::array::from_vector_with_shape(boost::container::vector<float>{}, qen::shape{0});
}

// The text an element of an ARRAY literal is named by in messages.
std::string element_text(const expr& e) {
    switch (e.kind()) {
    case expr_kind::function_call: return e.as<function_expr>().name;
    case expr_kind::none: return {};
    default: return print(e);
    }
}

[[noreturn]] void throw_column_element(const expr& e) {
    throw expr_error(
        "ARRAY element can't contain tensor name. If you meant to use string literals, use single quotes. Passed "
        "tensor name: \"{}\"",
        e.as<column_expr>().name);
}

nd::array string_array_value(const expr_list& elements) {
    std::vector<std::string> strings;
    strings.reserve(elements.size());
    for (const expr& element : elements) {
        switch (element.kind()) {
        case expr_kind::string_literal: strings.push_back(element.as<std::string>()); break;
        case expr_kind::column_ref: throw_column_element(element);
        default:
            throw expr_error("ARRAY element should contain same type. Expected string but got: \"{}\"",
                             element_text(element));
        }
    }
    return nd::make_string_vector_array(std::move(strings));
}

float numeric_element(const expr& element) {
    switch (element.kind()) {
    case expr_kind::float_literal:
    case expr_kind::integer_literal: return expr::number_value<float>(element);
    case expr_kind::unary:
        if (element.as<unary_expr>().op == unary_operator::negate) {
            return expr::number_value<float>(element);
        }
        break;
    case expr_kind::string_literal:
        throw expr_error("ARRAY element should contain same type. Expected numeric type but got string: \"{}\"",
                         element.as<std::string>());
    case expr_kind::column_ref: throw_column_element(element);
    default: break;
    }
    throw expr_error("ARRAY element can't be converted to literal: \"{}\"", element_text(element));
}

}  // namespace

std::string expr::unary_to_string(const unary_expr& e) {
    switch (e.op) {
    case unary_operator::logical_not: return fmt::format("NOT {}", print(*e.operand));
    case unary_operator::negate: return fmt::format("-{}", print(*e.operand));
    case unary_operator::is_null: return fmt::format("{} IS NULL", print(*e.operand));
    }
    throw exception("Unknown unary operator type: {}", static_cast<int>(e.op));
}

std::string expr::binary_to_string(const binary_expr& e) {
    const auto code = static_cast<std::size_t>(e.op);
    if (code >= std::size(binary_texts)) {
        throw exception("Unknown binary operator type: {}", code);
    }
    if (e.op == binary_operator::in) {
        return fmt::format("{} IN ({})", print(e.operands->first), print(e.operands->second));
    }
    return fmt::format("{} {} {}", print(e.operands->first), binary_texts[code], print(e.operands->second));
}

std::string expr::to_string(const expr& e) {
    switch (e.kind()) {
    case expr_kind::float_literal: return std::to_string(e.as<double>());
    case expr_kind::string_literal: return fmt::format("'{}'", e.as<std::string>());
    case expr_kind::integer_literal: return std::to_string(e.as<std::int64_t>());
    case expr_kind::bool_literal: return e.as<bool>() ? "1" : "0";
    case expr_kind::array_constant: return nd::array_to_literal(e.as<nd::array>());
    case expr_kind::star: return "*";
    case expr_kind::parameter: return "?";
    case expr_kind::column_ref: {
        const auto& c = e.as<column_expr>();
        return c.table.empty() ? c.name : fmt::format("{}.{}", c.table, c.name);
    }
    case expr_kind::function_call: {
        const auto& f = e.as<function_expr>();
        return fmt::format("{}({})", f.name, print_arguments(*f.arguments));
    }
    case expr_kind::unary: return unary_to_string(e.as<unary_expr>());
    case expr_kind::binary: return binary_to_string(e.as<binary_expr>());
    case expr_kind::ternary: {
        const auto& t = e.as<ternary_expr>();
        if (t.op != ternary_operator::between) {
            throw exception("Unknown ternary operator type: {}", static_cast<int>(t.op));
        }
        const auto& [value, lower, upper] = *t.operands;
        return fmt::format("{} BETWEEN {} AND {}", print(value), print(lower), print(upper));
    }
    case expr_kind::array_literal: return fmt::format("ARRAY[{}]", join(*e.as<array_expr>().elements, print));
    case expr_kind::multi_subscript: {
        const auto& s = e.as<index_expr>();
        return fmt::format("{}[{}]", print(*s.base), join(*s.subscripts, print));
    }
    case expr_kind::key_subscript: {
        const auto& s = e.as<key_index_expr>();
        return fmt::format("{}['{}']", print(*s.base), *s.key);
    }
    case expr_kind::index_subscript: {
        const auto& s = e.as<dynamic_index_expr>();
        return fmt::format("{}[{}]", print(*s.base), print(*s.index));
    }
    case expr_kind::slice: {
        const auto& [start, stop, step] = *e.as<slice_expr>().bounds;
        return fmt::format("{}:{}:{}", print(start), print(stop), print(step));
    }
    case expr_kind::none: break;
    }
    throw exception("Unknown expression type: {}", static_cast<std::uint8_t>(e.kind()));
}

nd::array expr::array_value(const expr& e) {
    const expr_list& elements = *e.as<array_expr>().elements;
    if (elements.empty()) {
        return empty_float_array();
    }
    if (elements.front().kind() == expr_kind::string_literal) {
        return string_array_value(elements);
    }
    return numeric_array_value(e);
}

nd::array expr::numeric_array_value(const expr& e) {
    const expr_list& elements = *e.as<array_expr>().elements;
    if (elements.empty()) {
        throw std::out_of_range("An ARRAY literal nested in another has no elements.");
    }
    const expr& first = elements.front();
    if (first.kind() == expr_kind::array_literal) {
        std::vector<nd::array> rows;
        rows.reserve(elements.size());
        for (const expr& element : elements) {
            if (element.kind() != expr_kind::array_literal) {
                throw expr_error("ARRAY element can't be converted to literal: \"{}\"", element_text(element));
            }
            rows.push_back(numeric_array_value(element));
        }
        return nd::eval(nd::make_dynamic_array(std::move(rows)));
    }
    if (first.kind() == expr_kind::none) {
        return empty_float_array();
    }
    boost::container::vector<float> values;
    values.reserve(elements.size());
    for (const expr& element : elements) {
        values.push_back(numeric_element(element));
    }
    const auto n = static_cast<std::int64_t>(values.size());
    return nd::array::from_vector_with_shape(std::move(values), qen::shape{n});
}

}  // namespace velari_core
