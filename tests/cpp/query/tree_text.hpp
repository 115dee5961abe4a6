// Compact text of a parse tree, for the golden tables of the parser tests. Operators print as
// (op left right), clauses of a SELECT as key=value in their fixed order, absent parts as _.
#pragma once

#include <fmt/format.h>

#include <string>

#include "query/parser/parse_tree.hpp"

namespace query_test {

std::string text(const hsql::Expr* e);
std::string text(const hsql::SelectStatement& s);
std::string text(const hsql::TableRef* t);

inline std::string join_texts(const hsql::ExprList& list, const char* separator = ", ") {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += (i ? separator : "") + text(list[i].get());
    }
    return out;
}

inline std::string join_names(const hsql::NameList& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i ? "," : "") + names[i];
    }
    return out;
}

inline const char* op_name(hsql::OperatorKind op) {
    static const char* const names[] = {"none", "between", "case", "when", "+",  "-",   "*",      "/",  "%",
                                        "^",    "=",       "!=",   "<",    "<=", ">",   ">=",     "like", "notlike",
                                        "ilike", "and",    "or",   "in",   "||", "not", "neg",    "isnull", "exists"};
    return names[static_cast<int>(op)];
}

inline const char* unit_name(hsql::DatetimeUnit u) {
    static const char* const names[] = {"none", "second", "minute", "hour", "day", "month", "year"};
    return names[static_cast<int>(u)];
}

inline std::string type_text(const hsql::ColumnTypeSpec& t) {
    return fmt::format("type{}({},{},{})", static_cast<int>(t.data_type), t.length, t.precision, t.scale);
}

inline std::string quote_text(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

inline std::string expr_body(const hsql::Expr& e) {
    using hsql::ExprKind;
    using hsql::OperatorKind;
    switch (e.kind) {
        case ExprKind::float_literal:
            return fmt::format("{}f", e.float_value);
        case ExprKind::string_literal:
            return quote_text(e.name);
        case ExprKind::int_literal:
            return e.is_bool_literal ? (e.int_value ? "TRUE" : "FALSE") : std::to_string(e.int_value);
        case ExprKind::null_literal:
            return "NULL";
        case ExprKind::date_literal:
            return "DATE " + quote_text(e.name);
        case ExprKind::interval_literal:
            return fmt::format("(interval {} {})", e.int_value, unit_name(e.datetime_unit));
        case ExprKind::star:
            return e.table.empty() ? "*" : e.table + ".*";
        case ExprKind::parameter:
            return fmt::format("?{}/{}", e.int_value, e.int_value2);
        case ExprKind::column_ref:
            return e.table.empty() ? e.name : e.table + "." + e.name;
        case ExprKind::function_ref: {
            std::string args = e.distinct ? "DISTINCT " : "";
            if (!e.expr_map.empty()) {
                for (std::size_t i = 0; i < e.expr_map.size(); ++i) {
                    args += (i ? ", " : "") + text(e.expr_map[i].key.get()) + ": " + text(e.expr_map[i].value.get());
                }
                return e.name + "{" + args + "}";
            }
            return e.name + "(" + args + join_texts(e.expr_list) + ")";
        }
        case ExprKind::op:
            switch (e.op) {
                case OperatorKind::between:
                    return fmt::format("(between {} {})", text(e.expr.get()), join_texts(e.expr_list, " "));
                case OperatorKind::case_expr:
                    return fmt::format("(case {} {} else {})", text(e.expr.get()), join_texts(e.expr_list, " "),
                                       text(e.expr2.get()));
                case OperatorKind::in:
                    return e.select ? fmt::format("(in {} {})", text(e.expr.get()), text(*e.select))
                                    : fmt::format("(in {} [{}])", text(e.expr.get()), join_texts(e.expr_list));
                case OperatorKind::exists:
                    return fmt::format("(exists {})", text(*e.select));
                case OperatorKind::logical_not:
                case OperatorKind::unary_minus:
                case OperatorKind::is_null:
                    return fmt::format("({} {})", op_name(e.op), text(e.expr.get()));
                default:
                    return fmt::format("({} {} {})", op_name(e.op), text(e.expr.get()), text(e.expr2.get()));
            }
        case ExprKind::select:
            return text(*e.select);
        case ExprKind::hint:
            return e.expr_list.empty() ? e.name : e.name + "(" + join_texts(e.expr_list) + ")";
        case ExprKind::array:
            return "(array " + join_texts(e.expr_list, " ") + ")";
        case ExprKind::fancy_array_index:
            return fmt::format("(pos {} {})", text(e.expr.get()), join_texts(e.expr_list, " "));
        case ExprKind::dynamic_array_index:
            return fmt::format("(idx {} {})", text(e.expr.get()), text(e.expr2.get()));
        case ExprKind::string_array_index:
            return fmt::format("(key {} {})", text(e.expr.get()), quote_text(e.name));
        case ExprKind::extract:
            return fmt::format("(extract {} {})", unit_name(e.datetime_unit), text(e.expr.get()));
        case ExprKind::cast:
            return fmt::format("(cast {} {})", text(e.expr.get()), type_text(e.column_type));
        case ExprKind::slice:
            return "(slice " + join_texts(e.expr_list, " ") + ")";
    }
    return "?";
}

inline std::string text(const hsql::Expr* e) {
    if (e == nullptr) {
        return "_";
    }
    std::string out = expr_body(*e);
    return e->alias.empty() ? out : out + " AS " + e->alias;
}

inline std::string alias_text(const hsql::TableAlias* a) {
    if (a == nullptr) {
        return "";
    }
    return " AS " + a->name + (a->columns.empty() ? "" : "(" + join_names(a->columns) + ")");
}

inline std::string text(const hsql::TableRef* t) {
    using hsql::TableRefKind;
    if (t == nullptr) {
        return "_";
    }
    switch (t->kind) {
        case TableRefKind::table:
            return (t->schema.empty() ? "" : t->schema + ".") + t->name + alias_text(t->alias.get());
        case TableRefKind::select:
            return text(*t->select) + alias_text(t->alias.get());
        case TableRefKind::join:
            return fmt::format("(join{} {} {} {})", static_cast<int>(t->join->kind), text(t->join->left.get()),
                               text(t->join->right.get()), text(t->join->condition.get()));
        case TableRefKind::cross_product: {
            std::string out = "(cross";
            for (const auto& item : t->list) {
                out += " " + text(item.get());
            }
            return out + ")";
        }
    }
    return "?";
}

inline std::string order_text(const std::vector<std::unique_ptr<hsql::OrderItem>>& order) {
    std::string out;
    for (std::size_t i = 0; i < order.size(); ++i) {
        out += (i ? ", " : "") + text(order[i]->expr.get()) +
               (order[i]->kind == hsql::OrderKind::desc ? " desc" : " asc");
    }
    return "[" + out + "]";
}

inline std::string limit_text(const hsql::LimitClause& l) {
    return fmt::format("({} {})", text(l.limit.get()), text(l.offset.get()));
}

inline std::string text(const hsql::SelectStatement& s) {
    std::string out = s.select_distinct ? "(select distinct " : "(select ";
    out += join_texts(s.select_list);
    if (s.from_table) {
        out += " from=" + text(s.from_table.get());
    }
    if (s.where) {
        out += " where=" + text(s.where->condition.get());
    }
    if (s.expand) {
        out += fmt::format(" expand=({} {} {} {})", s.expand->before, s.expand->after, s.expand->overlap,
                           quote_text(s.expand->name));
    }
    if (s.group_by) {
        out += fmt::format(" group=[{}] having={} across={}", join_texts(s.group_by->columns),
                           text(s.group_by->having.get()), static_cast<int>(s.group_by->across));
    }
    if (s.ungroup) {
        out += " ungroup=" + (s.ungroup->split ? std::string("split") : text(s.ungroup->expr.get()));
    }
    if (!s.order.empty()) {
        out += " order=" + order_text(s.order);
    }
    if (s.limit) {
        out += " limit=" + limit_text(*s.limit);
    }
    if (s.sample) {
        out += fmt::format(" sample=({} replace={}", text(s.sample->weights.get()), s.sample->replace);
        if (s.sample->limit) {
            out += fmt::format(" limit={}{}", text(s.sample->limit->count.get()),
                               s.sample->limit->percent ? " percent" : "");
        }
        out += ")";
    }
    for (const auto& op : s.set_operations) {
        out += fmt::format(" setop=({}{} {}", static_cast<int>(op->kind), op->all ? " all" : "", text(*op->nested));
        if (!op->result_order.empty()) {
            out += " order=" + order_text(op->result_order);
        }
        if (op->result_limit) {
            out += " limit=" + limit_text(*op->result_limit);
        }
        out += ")";
    }
    for (const auto& entry : s.with_entries) {
        out += " with=" + entry->alias + ":" + text(*entry->select);
    }
    for (const auto& lock : s.row_locks) {
        out += fmt::format(" lock=({} {} [{}])", static_cast<int>(lock->strength), static_cast<int>(lock->wait_policy),
                           join_names(lock->tables));
    }
    return out + ")";
}

// The text of any statement, with its hints.
inline std::string text(const hsql::SQLStatement& statement) {
    using namespace hsql;
    std::string out;
    switch (statement.kind) {
        case StatementKind::select:
            out = text(static_cast<const SelectStatement&>(statement));
            break;
        case StatementKind::import: {
            const auto& s = static_cast<const ImportStatement&>(statement);
            out = fmt::format("(import {} '{}' {}.{})", static_cast<int>(s.file_format), s.file_path, s.schema,
                              s.table_name);
            break;
        }
        case StatementKind::export_: {
            const auto& s = static_cast<const ExportStatement&>(statement);
            out = fmt::format("(export {} '{}' {}.{})", static_cast<int>(s.file_format), s.file_path, s.schema,
                              s.table_name);
            break;
        }
        case StatementKind::insert: {
            const auto& s = static_cast<const InsertStatement&>(statement);
            out = fmt::format("(insert {} {}.{} [{}] [{}] {})", static_cast<int>(s.insert_kind), s.schema, s.table_name,
                              join_names(s.columns), join_texts(s.values), s.select ? text(*s.select) : "_");
            break;
        }
        case StatementKind::update: {
            const auto& s = static_cast<const UpdateStatement&>(statement);
            std::string updates;
            for (const auto& u : s.updates) {
                updates += (updates.empty() ? "" : ", ") + u->column + "=" + text(u->value.get());
            }
            out = fmt::format("(update {} [{}] {})", text(s.table.get()), updates, text(s.where.get()));
            break;
        }
        case StatementKind::delete_: {
            const auto& s = static_cast<const DeleteStatement&>(statement);
            out = fmt::format("(delete {}.{} {})", s.schema, s.table_name, text(s.where.get()));
            break;
        }
        case StatementKind::create: {
            const auto& s = static_cast<const CreateStatement&>(statement);
            std::string columns;
            for (const auto& c : s.columns) {
                std::string constraints;
                for (auto k : c->constraints) {
                    constraints += std::to_string(static_cast<int>(k));
                }
                columns += fmt::format(" {}:{}{}{}", c->name, type_text(c->column_type), c->nullable ? ":null" : "",
                                       constraints.empty() ? "" : ":" + constraints);
            }
            for (const auto& c : s.table_constraints) {
                columns += fmt::format(" constraint{}({})", static_cast<int>(c->kind), join_names(c->column_names));
            }
            out = fmt::format("(create {} {} '{}' {}.{} index={} [{}] [{}] [{}] {})", static_cast<int>(s.create_kind),
                              s.if_not_exists, s.file_path, s.schema, s.table_name, s.index_name,
                              join_names(s.index_columns), columns, join_names(s.view_columns),
                              s.select ? text(*s.select) : "_");
            break;
        }
        case StatementKind::drop: {
            const auto& s = static_cast<const DropStatement&>(statement);
            out = fmt::format("(drop {} {} {}.{} index={})", static_cast<int>(s.drop_kind), s.if_exists, s.schema,
                              s.name, s.index_name);
            break;
        }
        case StatementKind::prepare: {
            const auto& s = static_cast<const PrepareStatement&>(statement);
            out = fmt::format("(prepare {} {})", s.name, quote_text(s.query));
            break;
        }
        case StatementKind::execute: {
            const auto& s = static_cast<const ExecuteStatement&>(statement);
            out = fmt::format("(execute {} [{}])", s.name, join_texts(s.parameters));
            break;
        }
        case StatementKind::alter: {
            const auto& s = static_cast<const AlterStatement&>(statement);
            const auto& a = static_cast<const DropColumnAction&>(*s.action);
            out = fmt::format("(alter {} {}.{} dropcolumn {} {})", s.if_exists, s.schema, s.table_name, a.if_exists,
                              a.column_name);
            break;
        }
        case StatementKind::show: {
            const auto& s = static_cast<const ShowStatement&>(statement);
            out = fmt::format("(show {} {}.{})", static_cast<int>(s.show_kind), s.schema, s.name);
            break;
        }
        case StatementKind::transaction:
            out = fmt::format("(transaction {})",
                              static_cast<int>(static_cast<const TransactionStatement&>(statement).transaction_kind));
            break;
    }
    if (!statement.hints.empty()) {
        out += " hints=[" + join_texts(statement.hints) + "]";
    }
    return out;
}

}  // namespace query_test
