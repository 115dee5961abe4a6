// Short makers of expression trees for the expression tests.
#pragma once

#include "format/expr/expr.hpp"

namespace expr_test {

using velari_core::expr;

inline expr col(std::string name, std::string table = {}) { return expr::column(std::move(name), std::move(table)); }
inline expr num(std::int64_t v) { return expr::integer_literal(v); }
inline expr str(std::string v) { return expr::string_literal(std::move(v)); }
inline expr arr(velari_core::expr_list elements) { return expr::array_literal(std::move(elements)); }
inline expr call(std::string name, velari_core::expr_list args) { return expr::call(std::move(name), std::move(args)); }
inline expr neg(expr e) { return expr::unary(velari_core::unary_operator::negate, std::move(e)); }
inline expr bin(velari_core::binary_operator op, expr l, expr r) { return expr::binary(op, std::move(l), std::move(r)); }
inline expr minus(expr l, expr r) { return bin(velari_core::binary_operator::minus, std::move(l), std::move(r)); }

}  // namespace expr_test
