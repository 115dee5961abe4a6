#include "query/parser/parse_tree.hpp"

#include <algorithm>

namespace hsql {

namespace {

std::uint32_t height_of(const std::unique_ptr<Expr>& e) { return e ? e->height : 0; }
std::uint32_t height_of(const std::unique_ptr<SelectStatement>& s) { return s ? s->height : 0; }
std::uint32_t height_of(const std::unique_ptr<TableRef>& t) { return t ? t->height : 0; }

std::uint32_t height_of(const ExprList& list) {
    std::uint32_t h = 0;
    for (const auto& e : list) {
        h = std::max(h, height_of(e));
    }
    return h;
}

std::uint32_t height_of(const std::vector<std::unique_ptr<OrderItem>>& items) {
    std::uint32_t h = 0;
    for (const auto& item : items) {
        h = std::max(h, height_of(item->expr));
    }
    return h;
}

std::uint32_t height_of(const std::unique_ptr<LimitClause>& limit) {
    return limit ? std::max(height_of(limit->limit), height_of(limit->offset)) : 0;
}

std::unique_ptr<Expr> make_node(ExprKind kind) { return std::make_unique<Expr>(kind); }

}  // namespace

Expr::Expr(ExprKind k) : kind(k) {}
Expr::~Expr() = default;

void Expr::update_height() {
    std::uint32_t h = std::max({height_of(expr), height_of(expr2), height_of(expr_list), height_of(select)});
    for (const auto& pair : expr_map) {
        h = std::max({h, height_of(pair.key), height_of(pair.value)});
    }
    height = h + 1;
}

std::unique_ptr<Expr> Expr::make_float_literal(double value) {
    auto e = make_node(ExprKind::float_literal);
    e->float_value = value;
    return e;
}

std::unique_ptr<Expr> Expr::make_string_literal(std::string text) {
    auto e = make_node(ExprKind::string_literal);
    e->name = std::move(text);
    return e;
}

std::unique_ptr<Expr> Expr::make_int_literal(std::int64_t value) {
    auto e = make_node(ExprKind::int_literal);
    e->int_value = value;
    return e;
}

std::unique_ptr<Expr> Expr::make_bool_literal(bool value) {
    auto e = make_node(ExprKind::int_literal);
    e->int_value = value ? 1 : 0;
    e->is_bool_literal = true;
    return e;
}

std::unique_ptr<Expr> Expr::make_null_literal() { return make_node(ExprKind::null_literal); }

std::unique_ptr<Expr> Expr::make_date_literal(std::string text) {
    auto e = make_node(ExprKind::date_literal);
    e->name = std::move(text);
    return e;
}

std::unique_ptr<Expr> Expr::make_interval_literal(std::int64_t amount, DatetimeUnit unit) {
    auto e = make_node(ExprKind::interval_literal);
    e->int_value = amount;
    e->datetime_unit = unit;
    return e;
}

std::unique_ptr<Expr> Expr::make_star() { return make_node(ExprKind::star); }

std::unique_ptr<Expr> Expr::make_star(std::string table) {
    auto e = make_node(ExprKind::star);
    e->table = std::move(table);
    return e;
}

std::unique_ptr<Expr> Expr::make_parameter(std::int64_t position) {
    auto e = make_node(ExprKind::parameter);
    e->int_value = position;
    return e;
}

std::unique_ptr<Expr> Expr::make_column_ref(std::string name) {
    auto e = make_node(ExprKind::column_ref);
    e->name = std::move(name);
    return e;
}

std::unique_ptr<Expr> Expr::make_column_ref(std::string table, std::string name) {
    auto e = make_node(ExprKind::column_ref);
    e->table = std::move(table);
    e->name = std::move(name);
    return e;
}

std::unique_ptr<Expr> Expr::make_function_ref(std::string name, ExprList arguments, bool distinct) {
    auto e = make_node(ExprKind::function_ref);
    e->name = std::move(name);
    e->expr_list = std::move(arguments);
    e->distinct = distinct;
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_function_ref(std::string name, std::vector<ExprPair> pairs, bool distinct) {
    auto e = make_node(ExprKind::function_ref);
    e->name = std::move(name);
    e->expr_map = std::move(pairs);
    e->distinct = distinct;
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_operator(OperatorKind op, std::unique_ptr<Expr> operand) {
    auto e = make_node(ExprKind::op);
    e->op = op;
    e->expr = std::move(operand);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_operator(std::unique_ptr<Expr> left, OperatorKind op, std::unique_ptr<Expr> right) {
    auto e = make_node(ExprKind::op);
    e->op = op;
    e->expr = std::move(left);
    e->expr2 = std::move(right);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_between(std::unique_ptr<Expr> expr, std::unique_ptr<Expr> low,
                                         std::unique_ptr<Expr> high) {
    auto e = make_node(ExprKind::op);
    e->op = OperatorKind::between;
    e->expr = std::move(expr);
    e->expr_list.push_back(std::move(low));
    e->expr_list.push_back(std::move(high));
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_case_list_element(std::unique_ptr<Expr> when, std::unique_ptr<Expr> then) {
    return make_operator(std::move(when), OperatorKind::case_when, std::move(then));
}

std::unique_ptr<Expr> Expr::make_case_list(std::unique_ptr<Expr> element) {
    auto e = make_node(ExprKind::op);
    e->expr_list.push_back(std::move(element));
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::case_list_append(std::unique_ptr<Expr> list, std::unique_ptr<Expr> element) {
    list->height = std::max(list->height, element->height + 1);
    list->expr_list.push_back(std::move(element));
    return list;
}

std::unique_ptr<Expr> Expr::make_case(std::unique_ptr<Expr> expr, std::unique_ptr<Expr> carrier,
                                      std::unique_ptr<Expr> else_expr) {
    auto e = make_node(ExprKind::op);
    e->op = OperatorKind::case_expr;
    e->expr = std::move(expr);
    e->expr_list = std::move(carrier->expr_list);
    e->expr2 = std::move(else_expr);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_in(std::unique_ptr<Expr> expr, ExprList list) {
    auto e = make_node(ExprKind::op);
    e->op = OperatorKind::in;
    e->expr = std::move(expr);
    e->expr_list = std::move(list);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_in(std::unique_ptr<Expr> expr, std::unique_ptr<SelectStatement> select) {
    auto e = make_node(ExprKind::op);
    e->op = OperatorKind::in;
    e->expr = std::move(expr);
    e->select = std::move(select);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_exists(std::unique_ptr<SelectStatement> select) {
    auto e = make_node(ExprKind::op);
    e->op = OperatorKind::exists;
    e->select = std::move(select);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_select(std::unique_ptr<SelectStatement> select) {
    auto e = make_node(ExprKind::select);
    e->select = std::move(select);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_hint(std::string name, ExprList arguments) {
    auto e = make_node(ExprKind::hint);
    e->name = std::move(name);
    e->expr_list = std::move(arguments);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_array(ExprList list) {
    auto e = make_node(ExprKind::array);
    e->expr_list = std::move(list);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_fancy_array_index(std::unique_ptr<Expr> operand, ExprList items) {
    auto e = make_node(ExprKind::fancy_array_index);
    e->expr = std::move(operand);
    e->expr_list = std::move(items);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_dynamic_array_index(std::unique_ptr<Expr> operand, std::unique_ptr<Expr> index) {
    auto e = make_node(ExprKind::dynamic_array_index);
    e->expr = std::move(operand);
    e->expr2 = std::move(index);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_string_array_index(std::unique_ptr<Expr> operand, std::unique_ptr<Expr> key) {
    auto e = make_node(ExprKind::string_array_index);
    e->expr = std::move(operand);
    e->name = std::move(key->name);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_extract(DatetimeUnit unit, std::unique_ptr<Expr> expr) {
    auto e = make_node(ExprKind::extract);
    e->datetime_unit = unit;
    e->expr = std::move(expr);
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_cast(std::unique_ptr<Expr> expr, ColumnTypeSpec type) {
    auto e = make_node(ExprKind::cast);
    e->expr = std::move(expr);
    e->column_type = type;
    e->update_height();
    return e;
}

std::unique_ptr<Expr> Expr::make_slice(std::unique_ptr<Expr> start, std::unique_ptr<Expr> stop,
                                       std::unique_ptr<Expr> step) {
    auto e = make_node(ExprKind::slice);
    e->expr_list.push_back(std::move(start));
    e->expr_list.push_back(std::move(stop));
    e->expr_list.push_back(std::move(step));
    e->update_height();
    return e;
}

void for_each_expr(const Expr& expr, const std::function<void(const Expr&)>& visit) {
    visit(expr);
    for (const Expr* child : {expr.expr.get(), expr.expr2.get()}) {
        if (child != nullptr) {
            for_each_expr(*child, visit);
        }
    }
    for (const auto& item : expr.expr_list) {
        if (item) {
            for_each_expr(*item, visit);
        }
    }
    for (const auto& pair : expr.expr_map) {
        for_each_expr(*pair.key, visit);
        for_each_expr(*pair.value, visit);
    }
    if (expr.select) {
        for_each_expr(*expr.select, visit);
    }
}

namespace {

void visit_optional(const std::unique_ptr<Expr>& expr, const std::function<void(const Expr&)>& visit) {
    if (expr) {
        for_each_expr(*expr, visit);
    }
}

void visit_list(const ExprList& list, const std::function<void(const Expr&)>& visit) {
    for (const auto& item : list) {
        visit_optional(item, visit);
    }
}

void visit_order(const std::vector<std::unique_ptr<OrderItem>>& order, const std::function<void(const Expr&)>& visit) {
    for (const auto& item : order) {
        visit_optional(item->expr, visit);
    }
}

void visit_limit(const std::unique_ptr<LimitClause>& limit, const std::function<void(const Expr&)>& visit) {
    if (limit) {
        visit_optional(limit->limit, visit);
        visit_optional(limit->offset, visit);
    }
}

void visit_table(const TableRef& table, const std::function<void(const Expr&)>& visit) {
    if (table.select) {
        for_each_expr(*table.select, visit);
    }
    for (const auto& item : table.list) {
        visit_table(*item, visit);
    }
    if (table.join) {
        visit_table(*table.join->left, visit);
        visit_table(*table.join->right, visit);
        visit_optional(table.join->condition, visit);
    }
}

}  // namespace

void for_each_expr(const SelectStatement& select, const std::function<void(const Expr&)>& visit) {
    for (const auto& entry : select.with_entries) {
        for_each_expr(*entry->select, visit);
    }
    visit_list(select.select_list, visit);
    if (select.from_table) {
        visit_table(*select.from_table, visit);
    }
    if (select.where) {
        visit_optional(select.where->condition, visit);
    }
    if (select.group_by) {
        visit_list(select.group_by->columns, visit);
        visit_optional(select.group_by->having, visit);
    }
    if (select.ungroup) {
        visit_optional(select.ungroup->expr, visit);
    }
    visit_order(select.order, visit);
    visit_limit(select.limit, visit);
    if (select.sample) {
        visit_optional(select.sample->weights, visit);
        if (select.sample->limit) {
            visit_optional(select.sample->limit->count, visit);
        }
    }
    for (const auto& set_op : select.set_operations) {
        for_each_expr(*set_op->nested, visit);
        visit_order(set_op->result_order, visit);
        visit_limit(set_op->result_limit, visit);
    }
}

SQLStatement::~SQLStatement() = default;
SelectStatement::~SelectStatement() = default;

void SelectStatement::update_height() {
    std::uint32_t h = std::max({height_of(from_table), height_of(select_list), height_of(order), height_of(limit)});
    if (where) {
        h = std::max(h, height_of(where->condition));
    }
    if (group_by) {
        h = std::max({h, height_of(group_by->columns), height_of(group_by->having)});
    }
    if (ungroup) {
        h = std::max(h, height_of(ungroup->expr));
    }
    if (sample) {
        h = std::max(h, height_of(sample->weights));
        if (sample->limit) {
            h = std::max(h, height_of(sample->limit->count));
        }
    }
    for (const auto& set_op : set_operations) {
        h = std::max({h, height_of(set_op->nested), height_of(set_op->result_order), height_of(set_op->result_limit)});
    }
    for (const auto& entry : with_entries) {
        h = std::max(h, height_of(entry->select));
    }
    height = h + 1;
}

TableRef::~TableRef() = default;

void TableRef::update_height() {
    std::uint32_t h = height_of(select);
    for (const auto& item : list) {
        h = std::max(h, height_of(item));
    }
    if (join) {
        h = std::max({h, height_of(join->left), height_of(join->right), height_of(join->condition)});
    }
    height = h + 1;
}

ImportStatement::~ImportStatement() = default;
ExportStatement::~ExportStatement() = default;
InsertStatement::~InsertStatement() = default;
UpdateStatement::~UpdateStatement() = default;
DeleteStatement::~DeleteStatement() = default;
TableElement::~TableElement() = default;
ColumnDefinition::~ColumnDefinition() = default;
TableConstraint::~TableConstraint() = default;
CreateStatement::~CreateStatement() = default;
DropStatement::~DropStatement() = default;
AlterAction::~AlterAction() = default;
DropColumnAction::~DropColumnAction() = default;
AlterStatement::~AlterStatement() = default;
PrepareStatement::~PrepareStatement() = default;
ExecuteStatement::~ExecuteStatement() = default;
ShowStatement::~ShowStatement() = default;
TransactionStatement::~TransactionStatement() = default;
SQLParserResult::~SQLParserResult() = default;

}  // namespace hsql
