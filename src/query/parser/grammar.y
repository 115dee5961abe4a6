/* The grammar of the query language: statements, clauses, expressions, subscripts and slices.
 * Generated into an LALR(1) parser with default reductions and a fixed stack of 1000 entries;
 * the order of the terminal declarations below decides the order of expected tokens in syntax
 * error messages, and must not change. Every rule's action builds the parse tree; values still on
 * the stack when a parse fails are released by the %destructor declarations. */

%require "3.8"
%define api.pure full
%define api.prefix {hsql_}
%define api.token.prefix {SQL_}
%define api.location.type {hsql::impl::location}
%define parse.error verbose
%locations
%expect 2

%parse-param {hsql::impl::parse_context* ctx}
%lex-param {hsql::impl::parse_context* ctx}

%code requires {
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/parser/parse_tree.hpp"
#include "query/parser/parser_state.hpp"
}

%code provides {
int hsql_lex(HSQL_STYPE* value, hsql::impl::location* loc, hsql::impl::parse_context* ctx);
void hsql_error(hsql::impl::location* loc, hsql::impl::parse_context* ctx, const char* message);
}

%code {
#include <algorithm>

// The stacks never grow: nesting is bounded by a fixed depth, and running out of it is the
// "memory exhausted" failure.
#define YYINITDEPTH 1000
#define YYMAXDEPTH 1000

#define YYLLOC_DEFAULT(Current, Rhs, N)                                   \
    do {                                                                  \
        if (N) {                                                          \
            (Current).first_line = YYRHSLOC(Rhs, 1).first_line;           \
            (Current).first_column = YYRHSLOC(Rhs, 1).first_column;       \
            (Current).last_line = YYRHSLOC(Rhs, N).last_line;             \
            (Current).last_column = YYRHSLOC(Rhs, N).last_column;         \
        } else {                                                          \
            (Current).first_line = (Current).last_line = YYRHSLOC(Rhs, 0).last_line;        \
            (Current).first_column = (Current).last_column = YYRHSLOC(Rhs, 0).last_column;  \
        }                                                                 \
        (Current).total_column = YYRHSLOC(Rhs, N).total_column;           \
        (Current).string_length = YYRHSLOC(Rhs, N).string_length;         \
    } while (0)

namespace {

using namespace hsql;
using hsql::impl::location;
using hsql::impl::parse_context;

template <class T>
std::unique_ptr<T> own(T* p) {
    return std::unique_ptr<T>(p);
}

std::string take(std::string* s) {
    std::unique_ptr<std::string> owned(s);
    return std::move(*owned);
}

template <class T>
std::vector<T> take(std::vector<T>* v) {
    if (v == nullptr) {
        return {};
    }
    std::unique_ptr<std::vector<T>> owned(v);
    return std::move(*owned);
}

// Release a node that extends a chain, or record the failure and give null when the tree would
// grow past the height a parse may build.
template <class T>
T* checked(parse_context* ctx, std::unique_ptr<T> node, const location& at) {
    if (node->height > max_tree_height) {
        impl::record_too_deep(*ctx, at);
        return nullptr;
    }
    return node.release();
}

Expr* binary(parse_context* ctx, Expr* left, OperatorKind op, Expr* right, const location& at) {
    return checked(ctx, Expr::make_operator(own(left), op, own(right)), at);
}

Expr* postfix(parse_context* ctx, std::unique_ptr<Expr> node, const location& at) {
    return checked(ctx, std::move(node), at);
}

ColumnTypeSpec to_spec(ColumnTypeSpec* type) { return *own(type); }

ColumnTypeSpec* type_value(DataTypeCode code, std::int64_t length = 0, std::int64_t precision = 0,
                           std::int64_t scale = 0) {
    return new ColumnTypeSpec{code, length, precision, scale};
}

// The qualifier a USING column gets on one side of a join: its alias, else its table name.
std::string side_name(const TableRef& side) {
    if (side.alias) {
        return side.alias->name;
    }
    return side.kind == TableRefKind::table ? side.name : std::string();
}

std::unique_ptr<Expr> using_column(const TableRef& side, const std::string& column) {
    std::string qualifier = side_name(side);
    return qualifier.empty() ? Expr::make_column_ref(column) : Expr::make_column_ref(std::move(qualifier), column);
}

TableRef* make_join(parse_context* ctx, TableRef* left, JoinKind kind, TableRef* right, Expr* condition,
                    const location& at) {
    auto join = std::make_unique<JoinDefinition>();
    join->left = own(left);
    join->right = own(right);
    join->condition = own(condition);
    join->kind = kind;
    auto table = std::make_unique<TableRef>(TableRefKind::join);
    table->join = std::move(join);
    table->update_height();
    return checked(ctx, std::move(table), at);
}

TableRef* make_table_ref(impl::table_name_value* name, TableAlias* alias) {
    auto owned = own(name);
    auto table = std::make_unique<TableRef>(TableRefKind::table);
    table->schema = std::move(owned->schema);
    table->name = std::move(owned->name);
    table->alias = own(alias);
    return table.release();
}

// Set the schema and name fields of a statement from a table name, freeing the name.
template <class S>
void set_table_name(S& statement, impl::table_name_value* name) {
    auto owned = own(name);
    statement.schema = std::move(owned->schema);
    statement.table_name = std::move(owned->name);
}

// The same for statements whose name field is called `name`.
template <class S>
void set_name(S& statement, impl::table_name_value* name) {
    auto owned = own(name);
    statement.schema = std::move(owned->schema);
    statement.name = std::move(owned->name);
}

// An empty rule's WHERE clause gives a null condition.
std::unique_ptr<Expr> where_condition(WhereClause* where) {
    auto owned = own(where);
    return owned ? std::move(owned->condition) : nullptr;
}

void append_set_operation(SelectStatement& left, SetOpClause* set_op, SelectStatement* nested,
                          std::vector<std::unique_ptr<OrderItem>>* order, LimitClause* limit) {
    auto op = own(set_op);
    op->nested = own(nested);
    op->result_order = take(order);
    op->result_limit = own(limit);
    left.set_operations.push_back(std::move(op));
}

}  // namespace
}

%union {
    double fval;
    std::int64_t ival;
    bool bval;
    std::int32_t code;
    std::string* sval;
    hsql::impl::table_name_value* table_name;
    hsql::ColumnTypeSpec* column_type;
    hsql::SQLStatement* statement;
    hsql::SelectStatement* select_stmt;
    hsql::Expr* expr;
    hsql::ExprList* expr_vec;
    std::vector<hsql::ExprPair>* pair_vec;
    hsql::TableRef* table;
    std::vector<std::unique_ptr<hsql::TableRef>>* table_vec;
    hsql::TableAlias* alias_t;
    hsql::NameList* str_vec;
    hsql::WhereClause* where_t;
    hsql::ExpandClause* expand_t;
    hsql::GroupByClause* group_t;
    hsql::UngroupClause* ungroup_t;
    hsql::SampleClause* sample_t;
    hsql::SampleLimit* sample_limit_t;
    hsql::LimitClause* limit_t;
    hsql::OrderItem* order_t;
    std::vector<std::unique_ptr<hsql::OrderItem>>* order_vec;
    hsql::SetOpClause* set_op_t;
    hsql::WithEntry* with_t;
    std::vector<std::unique_ptr<hsql::WithEntry>>* with_vec;
    hsql::RowLockClause* lock_t;
    std::vector<std::unique_ptr<hsql::RowLockClause>>* lock_vec;
    std::vector<std::unique_ptr<hsql::SQLStatement>>* stmt_vec;
    hsql::TableElement* table_elem_t;
    std::vector<std::unique_ptr<hsql::TableElement>>* table_elem_vec;
    std::vector<hsql::ColumnConstraintKind>* constraint_vec;
    hsql::UpdateAssignment* update_t;
    std::vector<std::unique_ptr<hsql::UpdateAssignment>>* update_vec;
    hsql::AlterAction* alter_t;
}

%destructor { delete $$; } <sval> <statement> <select_stmt> <expr> <expr_vec> <pair_vec> <table> <table_vec>
%destructor { delete $$; } <alias_t> <str_vec> <where_t> <expand_t> <group_t> <ungroup_t> <sample_t>
%destructor { delete $$; } <sample_limit_t> <limit_t> <order_t> <order_vec> <set_op_t> <with_t> <with_vec>
%destructor { delete $$; } <lock_t> <lock_vec> <stmt_vec> <table_elem_t> <table_elem_vec> <constraint_vec>
%destructor { delete $$; } <update_t> <update_vec> <alter_t> <table_name> <column_type>
%destructor { } <fval> <ival> <bval> <code>

/* Terminals, in their fixed order. */
%token <sval> IDENTIFIER STRING
%token <fval> FLOATVAL
%token <ival> INTVAL
%token DEALLOCATE PARAMETERS INTERSECT TEMPORARY TIMESTAMP DISTINCT NVARCHAR RESTRICT TRUNCATE ANALYZE
%token BETWEEN CASCADE COLUMNS CONTROL DEFAULT EXECUTE EXPLAIN INTEGER NATURAL PREPARE PRIMARY SCHEMAS
%token CHARACTER_VARYING REAL DECIMAL SMALLINT BIGINT SPATIAL VARCHAR VIRTUAL DESCRIBE BEFORE COLUMN
%token CREATE DELETE DIRECT DOUBLE ESCAPE EXCEPT EXISTS EXTRACT CAST FORMAT GLOBAL HAVING IMPORT INSERT
%token ISNULL OFFSET RENAME SCHEMA SELECT SORTED TABLES UNIQUE UNLOAD UPDATE VALUES AFTER ALTER CROSS
%token DELTA FLOAT SPLIT UNGROUP GROUP INDEX INNER LIMIT LOCAL MERGE MINUS ORDER SAMPLE REPLACE PERCENT
%token OUTER RIGHT TABLE UNION USING WHERE EXPAND OVERLAP CALL CASE CHAR COPY DATE DATETIME DESC DROP
%token ELSE FILE FROM FULL HASH HINT INTO JOIN LEFT LIKE LOAD LONG NULL PLAN SHOW TEXT_INTERNAL_VYN THEN
%token TIME VIEW WHEN WITH ADD ALL AND ASC END FOR INT KEY NOT OFF SET TOP AS BY IF IN IS OF ON OR TO NO
%token ARRAY CONCAT ILIKE SECONDS MINUTES HOURS DAYS MONTHS YEARS INTERVAL TRUE FALSE TRANSACTION BEGIN
%token COMMIT ROLLBACK NOWAIT SKIP LOCKED SHARE ACROSS SPACE
%token '=' EQUALS NOTEQUALS '<' '>' LESS GREATER LESSEQ GREATEREQ NOTNULL '+' '-' '*' '/' '%' '^' UMINUS
%token '[' ']' '(' ')' '.' ';' ',' ':' '?'

/* A clause written after a set operation belongs to the nearest SELECT: an absent clause gives way
 * to a following ORDER BY, LIMIT, OFFSET or SAMPLE BY (the empty clause rules carry CLAUSE_ABSENT). */
%precedence CLAUSE_ABSENT
%precedence ORDER LIMIT SAMPLE
%precedence OFFSET

/* Operator binding, loosest first. */
%left OR
%left AND
%right NOT
%nonassoc '=' EQUALS NOTEQUALS LIKE ILIKE
%nonassoc '<' '>' LESSEQ GREATEREQ
%precedence IS ISNULL
%left '+' '-'
%left '*' '/' '%'
%left '^'
%left CONCAT
%precedence '['

%type <stmt_vec> statement_list
%type <statement> statement preparable_statement prepare_statement execute_statement import_statement
%type <statement> export_statement show_statement create_statement insert_statement delete_statement
%type <statement> truncate_statement update_statement drop_statement alter_statement transaction_statement
%type <select_stmt> select_statement select_with_paren select_no_paren select_clause
%type <select_stmt> select_within_set_operation select_within_set_operation_no_parentheses
%type <expr_vec> opt_hints hint_list literal_list opt_literal_list select_list expr_list
%type <expr_vec> fancy_array_index_list
%type <expr> hint expr operand scalar_expr unary_expr binary_expr comp_expr logic_expr in_expr exists_expr
%type <expr> between_expr case_expr case_list function_expr extract_expr cast_expr column_name array_expr
%type <expr> array_index string_array_index fancy_array_index dynamic_array_index dynamic_array_index_operand
%type <expr> slice_literal slice_literal_nonint slice_literal_0_0_0 slice_literal_0_0_1 slice_literal_0_1_0
%type <expr> slice_literal_0_1_1 slice_literal_1_0_0 slice_literal_1_0_1 slice_literal_1_1_0 slice_literal_1_1_1
%type <expr> literal string_literal bool_literal num_literal int_literal null_literal date_literal
%type <expr> interval_literal param_expr expr_alias join_condition opt_having opt_expand_overlap
%type <expr> opt_expand_name
%type <pair_vec> expr_pair_list
%type <sval> prepare_target_query file_path opt_index_name
%type <code> file_type opt_file_type datetime_field duration_field opt_join_type set_type opt_order_type
%type <code> opt_across row_lock_mode opt_row_lock_policy column_constraint
%type <bval> opt_distinct opt_all opt_not_exists opt_exists
%type <table_name> table_name
%type <column_type> column_type opt_time_precision opt_decimal_specification
%type <table> table_ref table_ref_atomic nonjoin_table_ref_atomic table_ref_name table_ref_name_no_alias
%type <table> join_clause opt_from_clause from_clause
%type <table_vec> table_ref_commalist
%type <alias_t> opt_table_alias table_alias alias opt_alias
%type <str_vec> ident_commalist opt_column_list
%type <where_t> opt_where
%type <expand_t> opt_expand
%type <group_t> opt_group
%type <ungroup_t> opt_ungroup
%type <sample_t> opt_sample sample_desc
%type <sample_limit_t> opt_sample_limit
%type <limit_t> opt_limit opt_top
%type <order_t> order_desc
%type <order_vec> opt_order order_list
%type <set_op_t> set_operator
%type <with_t> with_description
%type <with_vec> opt_with_clause with_clause with_description_list
%type <lock_t> locking_clause
%type <lock_vec> opt_locking_clause opt_locking_clause_list
%type <table_elem_t> table_elem column_def table_constraint
%type <table_elem_vec> table_elem_commalist
%type <constraint_vec> opt_column_constraints column_constraint_list
%type <update_t> update_clause
%type <update_vec> update_clause_commalist
%type <alter_t> alter_action drop_action

%%

/* Whole input */

input:
    statement_list opt_semicolon {
        auto statements = take($1);
        for (auto& statement : statements) {
            ctx->result->statements.push_back(std::move(statement));
        }
        std::int64_t number = 0;
        for (Expr* parameter : ctx->parameters) {
            if (parameter == nullptr) {
                continue;
            }
            parameter->int_value = number;
            parameter->int_value2 = number++;
            ctx->result->parameters.push_back(parameter);
        }
    }
    ;

statement_list:
    statement {
        $1->string_length = yylloc.string_length;
        yylloc.string_length = 0;
        $$ = new std::vector<std::unique_ptr<SQLStatement>>();
        $$->emplace_back($1);
    }
  | statement_list ';' statement {
        $3->string_length = yylloc.string_length;
        yylloc.string_length = 0;
        $$ = $1;
        $$->emplace_back($3);
    }
    ;

opt_semicolon: ';' | %empty ;

statement:
    prepare_statement opt_hints { $$ = $1; $$->hints = take($2); }
  | preparable_statement opt_hints { $$ = $1; $$->hints = take($2); }
  | show_statement
  | import_statement
  | export_statement
    ;

preparable_statement:
    select_statement { $$ = $1; }
  | create_statement
  | insert_statement
  | delete_statement
  | truncate_statement
  | update_statement
  | drop_statement
  | alter_statement
  | execute_statement
  | transaction_statement
    ;

opt_hints:
    WITH HINT '(' hint_list ')' { $$ = $4; }
  | %empty { $$ = nullptr; }
    ;

hint_list:
    hint { $$ = new ExprList(); $$->emplace_back($1); }
  | hint_list ',' hint { $$ = $1; $$->emplace_back($3); }
    ;

hint:
    IDENTIFIER { $$ = Expr::make_hint(take($1), {}).release(); }
  | IDENTIFIER '(' literal_list ')' { $$ = Expr::make_hint(take($1), take($3)).release(); }
    ;

/* Statements the engine parses but does not run */

transaction_statement:
    BEGIN opt_transaction_keyword {
        auto s = std::make_unique<TransactionStatement>();
        s->transaction_kind = TransactionKind::begin;
        $$ = s.release();
    }
  | ROLLBACK opt_transaction_keyword {
        auto s = std::make_unique<TransactionStatement>();
        s->transaction_kind = TransactionKind::rollback;
        $$ = s.release();
    }
  | COMMIT opt_transaction_keyword {
        auto s = std::make_unique<TransactionStatement>();
        s->transaction_kind = TransactionKind::commit;
        $$ = s.release();
    }
    ;

opt_transaction_keyword: TRANSACTION | %empty ;

prepare_statement:
    PREPARE IDENTIFIER FROM prepare_target_query {
        auto s = std::make_unique<PrepareStatement>();
        s->name = take($2);
        s->query = take($4);
        $$ = s.release();
    }
    ;

prepare_target_query: STRING ;

execute_statement:
    EXECUTE IDENTIFIER {
        auto s = std::make_unique<ExecuteStatement>();
        s->name = take($2);
        $$ = s.release();
    }
  | EXECUTE IDENTIFIER '(' opt_literal_list ')' {
        auto s = std::make_unique<ExecuteStatement>();
        s->name = take($2);
        s->parameters = take($4);
        $$ = s.release();
    }
    ;

import_statement:
    IMPORT FROM file_type FILE file_path INTO table_name {
        auto s = std::make_unique<ImportStatement>();
        s->file_format = static_cast<FileFormat>($3);
        s->file_path = take($5);
        set_table_name(*s, $7);
        $$ = s.release();
    }
  | COPY table_name FROM file_path opt_file_type {
        auto s = std::make_unique<ImportStatement>();
        set_table_name(*s, $2);
        s->file_path = take($4);
        s->file_format = static_cast<FileFormat>($5);
        $$ = s.release();
    }
    ;

file_type:
    IDENTIFIER {
        const std::string word = take($1);
        FileFormat format = FileFormat::automatic;
        if (const auto message = impl::read_file_type(word, format); !message.empty()) {
            impl::record_error(*ctx, @$, message);
            YYERROR;
        }
        $$ = static_cast<std::int32_t>(format);
    }
    ;

file_path:
    string_literal { auto literal = own($1); $$ = new std::string(std::move(literal->name)); }
    ;

opt_file_type:
    WITH FORMAT file_type { $$ = $3; }
  | %empty { $$ = static_cast<std::int32_t>(FileFormat::automatic); }
    ;

export_statement:
    COPY table_name TO file_path opt_file_type {
        auto s = std::make_unique<ExportStatement>();
        set_table_name(*s, $2);
        s->file_path = take($4);
        s->file_format = static_cast<FileFormat>($5);
        $$ = s.release();
    }
    ;

show_statement:
    SHOW TABLES {
        auto s = std::make_unique<ShowStatement>();
        s->show_kind = ShowKind::tables;
        $$ = s.release();
    }
  | SHOW COLUMNS table_name {
        auto s = std::make_unique<ShowStatement>();
        s->show_kind = ShowKind::columns;
        set_name(*s, $3);
        $$ = s.release();
    }
  | DESCRIBE table_name {
        auto s = std::make_unique<ShowStatement>();
        s->show_kind = ShowKind::columns;
        set_name(*s, $2);
        $$ = s.release();
    }
    ;

create_statement:
    CREATE TABLE opt_not_exists table_name FROM IDENTIFIER FILE file_path {
        auto s = std::make_unique<CreateStatement>();
        s->create_kind = CreateKind::table_from_tbl;
        s->if_not_exists = $3;
        set_table_name(*s, $4);
        const std::string type = take($6);
        s->file_path = take($8);
        FileFormat format = FileFormat::automatic;
        if (!impl::read_file_type(type, format).empty() || format != FileFormat::tbl) {
            impl::record_error(*ctx, @$, "File type is unknown.");
            YYERROR;
        }
        $$ = s.release();
    }
  | CREATE TABLE opt_not_exists table_name '(' table_elem_commalist ')' {
        auto s = std::make_unique<CreateStatement>();
        s->create_kind = CreateKind::table;
        s->if_not_exists = $3;
        set_table_name(*s, $4);
        for (auto& element : take($6)) {
            if (auto* column = dynamic_cast<ColumnDefinition*>(element.get())) {
                element.release();
                s->columns.emplace_back(column);
            } else {
                s->table_constraints.emplace_back(static_cast<TableConstraint*>(element.release()));
            }
        }
        $$ = s.release();
    }
  | CREATE TABLE opt_not_exists table_name AS select_statement {
        auto s = std::make_unique<CreateStatement>();
        s->create_kind = CreateKind::table;
        s->if_not_exists = $3;
        set_table_name(*s, $4);
        s->select = own($6);
        $$ = s.release();
    }
  | CREATE INDEX opt_not_exists opt_index_name ON table_name '(' ident_commalist ')' {
        auto s = std::make_unique<CreateStatement>();
        s->create_kind = CreateKind::index;
        s->if_not_exists = $3;
        if ($4 != nullptr) {
            s->index_name = take($4);
        }
        s->table_name = std::move(own($6)->name);
        s->index_columns = take($8);
        $$ = s.release();
    }
  | CREATE VIEW opt_not_exists table_name opt_column_list AS select_statement {
        auto s = std::make_unique<CreateStatement>();
        s->create_kind = CreateKind::view;
        s->if_not_exists = $3;
        set_table_name(*s, $4);
        s->view_columns = take($5);
        s->select = own($7);
        $$ = s.release();
    }
    ;

opt_index_name:
    IDENTIFIER
  | %empty { $$ = nullptr; }
    ;

opt_not_exists:
    IF NOT EXISTS { $$ = true; }
  | %empty { $$ = false; }
    ;

table_elem_commalist:
    table_elem { $$ = new std::vector<std::unique_ptr<TableElement>>(); $$->emplace_back($1); }
  | table_elem_commalist ',' table_elem { $$ = $1; $$->emplace_back($3); }
    ;

table_elem: column_def | table_constraint ;

column_def:
    IDENTIFIER column_type opt_column_constraints {
        auto column = std::make_unique<ColumnDefinition>();
        column->name = take($1);
        column->column_type = to_spec($2);
        auto constraints = take($3);
        column->nullable = std::find(constraints.begin(), constraints.end(), ColumnConstraintKind::null) !=
                           constraints.end();
        std::erase_if(constraints, [](ColumnConstraintKind k) {
            return k == ColumnConstraintKind::null || k == ColumnConstraintKind::not_null;
        });
        column->constraints = std::move(constraints);
        $$ = column.release();
    }
    ;

column_type:
    INT { $$ = type_value(DataTypeCode::int_); }
  | CHAR '(' INTVAL ')' { $$ = type_value(DataTypeCode::char_, $3); }
  | CHARACTER_VARYING '(' INTVAL ')' { $$ = type_value(DataTypeCode::varchar, $3); }
  | DATE { $$ = type_value(DataTypeCode::date); }
  | DATETIME { $$ = type_value(DataTypeCode::datetime); }
  | DECIMAL opt_decimal_specification { $$ = $2; $$->data_type = DataTypeCode::decimal; }
  | DOUBLE { $$ = type_value(DataTypeCode::double_); }
  | FLOAT { $$ = type_value(DataTypeCode::float_); }
  | INTEGER { $$ = type_value(DataTypeCode::int_); }
  | LONG { $$ = type_value(DataTypeCode::long_); }
  | REAL { $$ = type_value(DataTypeCode::real); }
  | SMALLINT { $$ = type_value(DataTypeCode::smallint); }
  | BIGINT { $$ = type_value(DataTypeCode::bigint); }
  | TEXT_INTERNAL_VYN { $$ = type_value(DataTypeCode::text); }
  | TIME opt_time_precision { $$ = $2; $$->data_type = DataTypeCode::time; }
  | VARCHAR '(' INTVAL ')' { $$ = type_value(DataTypeCode::varchar, $3); }
    ;

opt_time_precision:
    '(' INTVAL ')' { $$ = type_value(DataTypeCode::none, 0, $2); }
  | %empty { $$ = type_value(DataTypeCode::none); }
    ;

opt_decimal_specification:
    '(' INTVAL ',' INTVAL ')' { $$ = type_value(DataTypeCode::none, 0, $2, $4); }
  | '(' INTVAL ')' { $$ = type_value(DataTypeCode::none, 0, $2); }
  | %empty { $$ = type_value(DataTypeCode::none); }
    ;

opt_column_constraints:
    column_constraint_list
  | %empty { $$ = new std::vector<ColumnConstraintKind>(); }
    ;

column_constraint_list:
    column_constraint { $$ = new std::vector<ColumnConstraintKind>{static_cast<ColumnConstraintKind>($1)}; }
  | column_constraint_list column_constraint { $$ = $1; $$->push_back(static_cast<ColumnConstraintKind>($2)); }
    ;

column_constraint:
    PRIMARY KEY { $$ = static_cast<std::int32_t>(ColumnConstraintKind::primary_key); }
  | UNIQUE { $$ = static_cast<std::int32_t>(ColumnConstraintKind::unique); }
  | NULL { $$ = static_cast<std::int32_t>(ColumnConstraintKind::null); }
  | NOT NULL { $$ = static_cast<std::int32_t>(ColumnConstraintKind::not_null); }
    ;

table_constraint:
    PRIMARY KEY '(' ident_commalist ')' {
        auto constraint = std::make_unique<TableConstraint>();
        constraint->kind = ColumnConstraintKind::primary_key;
        constraint->column_names = take($4);
        $$ = constraint.release();
    }
  | UNIQUE '(' ident_commalist ')' {
        auto constraint = std::make_unique<TableConstraint>();
        constraint->kind = ColumnConstraintKind::unique;
        constraint->column_names = take($3);
        $$ = constraint.release();
    }
    ;

drop_statement:
    DROP TABLE opt_exists table_name {
        auto s = std::make_unique<DropStatement>();
        s->drop_kind = DropKind::table;
        s->if_exists = $3;
        set_name(*s, $4);
        $$ = s.release();
    }
  | DROP VIEW opt_exists table_name {
        auto s = std::make_unique<DropStatement>();
        s->drop_kind = DropKind::view;
        s->if_exists = $3;
        set_name(*s, $4);
        $$ = s.release();
    }
  | DEALLOCATE PREPARE IDENTIFIER {
        auto s = std::make_unique<DropStatement>();
        s->drop_kind = DropKind::prepared_statement;
        s->name = take($3);
        $$ = s.release();
    }
  | DROP INDEX opt_exists IDENTIFIER {
        auto s = std::make_unique<DropStatement>();
        s->drop_kind = DropKind::index;
        s->if_exists = $3;
        s->index_name = take($4);
        $$ = s.release();
    }
    ;

opt_exists:
    IF EXISTS { $$ = true; }
  | %empty { $$ = false; }
    ;

alter_statement:
    ALTER TABLE opt_exists table_name alter_action {
        auto s = std::make_unique<AlterStatement>();
        s->if_exists = $3;
        set_table_name(*s, $4);
        s->action = own($5);
        $$ = s.release();
    }
    ;

alter_action: drop_action ;

drop_action:
    DROP COLUMN opt_exists IDENTIFIER {
        auto action = std::make_unique<DropColumnAction>();
        action->if_exists = $3;
        action->column_name = take($4);
        $$ = action.release();
    }
    ;

delete_statement:
    DELETE FROM table_name opt_where {
        auto s = std::make_unique<DeleteStatement>();
        set_table_name(*s, $3);
        s->where = where_condition($4);
        $$ = s.release();
    }
    ;

truncate_statement:
    TRUNCATE table_name {
        auto s = std::make_unique<DeleteStatement>();
        set_table_name(*s, $2);
        $$ = s.release();
    }
    ;

insert_statement:
    INSERT INTO table_name opt_column_list VALUES '(' literal_list ')' {
        auto s = std::make_unique<InsertStatement>();
        s->insert_kind = InsertKind::values;
        set_table_name(*s, $3);
        s->columns = take($4);
        s->values = take($7);
        $$ = s.release();
    }
  | INSERT INTO table_name opt_column_list select_no_paren {
        auto s = std::make_unique<InsertStatement>();
        s->insert_kind = InsertKind::select;
        set_table_name(*s, $3);
        s->columns = take($4);
        s->select = own($5);
        $$ = s.release();
    }
    ;

opt_column_list:
    '(' ident_commalist ')' { $$ = $2; }
  | %empty { $$ = nullptr; }
    ;

update_statement:
    UPDATE table_ref_name_no_alias SET update_clause_commalist opt_where {
        auto s = std::make_unique<UpdateStatement>();
        s->table = own($2);
        s->updates = take($4);
        s->where = where_condition($5);
        $$ = s.release();
    }
    ;

update_clause_commalist:
    update_clause { $$ = new std::vector<std::unique_ptr<UpdateAssignment>>(); $$->emplace_back($1); }
  | update_clause_commalist ',' update_clause { $$ = $1; $$->emplace_back($3); }
    ;

update_clause:
    IDENTIFIER '=' expr {
        auto update = std::make_unique<UpdateAssignment>();
        update->column = take($1);
        update->value = own($3);
        $$ = update.release();
    }
    ;

/* SELECT */

select_statement:
    opt_with_clause select_with_paren {
        $$ = $2;
        $$->with_entries = take($1);
        $$->update_height();
    }
  | opt_with_clause select_no_paren {
        $$ = $2;
        $$->with_entries = take($1);
        $$->update_height();
    }
  | opt_with_clause select_with_paren set_operator select_statement opt_order opt_limit opt_sample {
        $$ = $2;
        append_set_operation(*$$, $3, $4, $5, $6);
        // A SAMPLE BY after the set operation replaces one written inside the parentheses; the
        // parameters of the dropped clause leave the parameter list with it.
        if ($$->sample) {
            impl::forget_parameters(*ctx, *$$->sample);
        }
        $$->sample = own($7);
        $$->with_entries = take($1);
        $$->update_height();
    }
    ;

select_with_paren:
    '(' select_no_paren ')' { $$ = $2; }
  | '(' select_with_paren ')' { $$ = $2; }
    ;

select_no_paren:
    select_clause opt_order opt_limit opt_sample opt_locking_clause {
        $$ = $1;
        $$->order = take($2);
        if ($3 != nullptr) {
            $$->limit = own($3);
        }
        if ($4 != nullptr) {
            $$->sample = own($4);
        }
        if ($5 != nullptr) {
            $$->row_locks = take($5);
        }
        $$->update_height();
    }
  | select_clause set_operator select_within_set_operation opt_order opt_limit opt_sample opt_locking_clause {
        $$ = $1;
        append_set_operation(*$$, $2, $3, $4, $5);
        if ($6 != nullptr) {
            $$->sample = own($6);
        }
        if ($7 != nullptr) {
            $$->row_locks = take($7);
        }
        $$->update_height();
    }
    ;

select_within_set_operation:
    select_with_paren
  | select_within_set_operation_no_parentheses
    ;

select_within_set_operation_no_parentheses:
    select_clause
  | select_clause set_operator select_within_set_operation {
        $$ = $1;
        append_set_operation(*$$, $2, $3, nullptr, nullptr);
        $$->update_height();
    }
    ;

set_operator:
    set_type opt_all {
        $$ = new SetOpClause();
        $$->kind = static_cast<SetOpKind>($1);
        $$->all = $2;
    }
    ;

set_type:
    UNION { $$ = static_cast<std::int32_t>(SetOpKind::union_); }
  | INTERSECT { $$ = static_cast<std::int32_t>(SetOpKind::intersect); }
  | EXCEPT { $$ = static_cast<std::int32_t>(SetOpKind::except); }
    ;

opt_all:
    ALL { $$ = true; }
  | %empty { $$ = false; }
    ;

select_clause:
    SELECT opt_top opt_distinct select_list opt_from_clause opt_where opt_expand opt_group opt_ungroup {
        auto s = std::make_unique<SelectStatement>();
        s->limit = own($2);
        s->select_distinct = $3;
        s->select_list = take($4);
        s->from_table = own($5);
        s->where = own($6);
        s->expand = own($7);
        s->group_by = own($8);
        s->ungroup = own($9);
        s->update_height();
        $$ = s.release();
    }
    ;

opt_distinct:
    DISTINCT { $$ = true; }
  | %empty { $$ = false; }
    ;

select_list: expr_list ;

opt_from_clause:
    from_clause
  | %empty { $$ = nullptr; }
    ;

from_clause:
    FROM table_ref { $$ = $2; }
    ;

opt_where:
    WHERE expr { $$ = new WhereClause(); $$->condition = own($2); }
  | %empty { $$ = nullptr; }
    ;

opt_expand:
    EXPAND BY INTVAL INTVAL opt_expand_overlap opt_expand_name {
        auto overlap = own($5);
        auto name = own($6);
        $$ = new ExpandClause();
        $$->before = static_cast<std::int32_t>($3);
        $$->after = static_cast<std::int32_t>($4);
        $$->overlap = overlap->int_value != 0;
        $$->name = name ? std::move(name->name) : std::string();
        ++ctx->expand_clauses;
    }
  | EXPAND BY INTVAL opt_expand_overlap opt_expand_name {
        auto overlap = own($4);
        auto name = own($5);
        $$ = new ExpandClause();
        $$->before = $$->after = static_cast<std::int32_t>($3);
        $$->overlap = overlap->int_value != 0;
        $$->name = name ? std::move(name->name) : std::string();
        ++ctx->expand_clauses;
    }
  | %empty { $$ = nullptr; }
    ;

opt_expand_overlap:
    OVERLAP bool_literal { $$ = $2; }
  | OVERLAP { $$ = Expr::make_bool_literal(true).release(); }
  | %empty { $$ = Expr::make_bool_literal(true).release(); }
    ;

opt_expand_name:
    AS IDENTIFIER { $$ = Expr::make_string_literal(take($2)).release(); }
  | %empty { $$ = nullptr; }
    ;

opt_group:
    GROUP BY expr_list opt_having opt_across {
        $$ = new GroupByClause();
        $$->columns = take($3);
        $$->having = own($4);
        $$->across = static_cast<AcrossKind>($5);
    }
  | %empty { $$ = nullptr; }
    ;

opt_having:
    HAVING expr { $$ = $2; }
  | %empty { $$ = nullptr; }
    ;

opt_across:
    ACROSS TIME { $$ = static_cast<std::int32_t>(AcrossKind::time); }
  | ACROSS SPACE { $$ = static_cast<std::int32_t>(AcrossKind::space); }
  | %empty { $$ = static_cast<std::int32_t>(AcrossKind::time); }
    ;

opt_ungroup:
    UNGROUP BY expr { $$ = new UngroupClause(); $$->expr = own($3); }
  | UNGROUP BY SPLIT { $$ = new UngroupClause(); $$->split = true; }
  | %empty { $$ = nullptr; }
    ;

opt_order:
    ORDER BY order_list { $$ = $3; }
  | %empty %prec CLAUSE_ABSENT { $$ = nullptr; }
    ;

order_list:
    order_desc { $$ = new std::vector<std::unique_ptr<OrderItem>>(); $$->emplace_back($1); }
  | order_list ',' order_desc { $$ = $1; $$->emplace_back($3); }
    ;

order_desc:
    expr opt_order_type {
        $$ = new OrderItem();
        $$->expr = own($1);
        $$->kind = static_cast<OrderKind>($2);
    }
    ;

opt_order_type:
    ASC { $$ = static_cast<std::int32_t>(OrderKind::asc); }
  | DESC { $$ = static_cast<std::int32_t>(OrderKind::desc); }
  | %empty { $$ = static_cast<std::int32_t>(OrderKind::asc); }
    ;

opt_top:
    TOP int_literal {
        $$ = new LimitClause();
        $$->limit = own($2);
    }
  | %empty { $$ = nullptr; }
    ;

opt_limit:
    LIMIT expr { $$ = new LimitClause(); $$->limit = own($2); }
  | OFFSET expr { $$ = new LimitClause(); $$->offset = own($2); }
  | LIMIT expr OFFSET expr { $$ = new LimitClause(); $$->limit = own($2); $$->offset = own($4); }
  | LIMIT ALL %prec LIMIT { $$ = new LimitClause(); }
  | LIMIT ALL OFFSET expr { $$ = new LimitClause(); $$->offset = own($4); }
  | %empty %prec CLAUSE_ABSENT { $$ = nullptr; }
    ;

opt_sample:
    sample_desc
  | %empty %prec CLAUSE_ABSENT { $$ = nullptr; }
    ;

sample_desc:
    SAMPLE BY expr REPLACE opt_sample_limit {
        $$ = new SampleClause();
        $$->weights = own($3);
        $$->limit = own($5);
        $$->replace = true;
    }
  | SAMPLE BY expr opt_sample_limit {
        $$ = new SampleClause();
        $$->weights = own($3);
        $$->limit = own($4);
        $$->replace = true;
    }
  | SAMPLE BY expr REPLACE FALSE opt_sample_limit {
        $$ = new SampleClause();
        $$->weights = own($3);
        $$->limit = own($6);
        $$->replace = false;
    }
  | SAMPLE BY expr REPLACE TRUE opt_sample_limit {
        $$ = new SampleClause();
        $$->weights = own($3);
        $$->limit = own($6);
        $$->replace = true;
    }
    ;

opt_sample_limit:
    LIMIT expr { $$ = new SampleLimit(); $$->count = own($2); }
  | LIMIT expr PERCENT { $$ = new SampleLimit(); $$->count = own($2); $$->percent = true; }
  | %empty %prec CLAUSE_ABSENT { $$ = nullptr; }
    ;

opt_locking_clause:
    opt_locking_clause_list
  | %empty { $$ = nullptr; }
    ;

opt_locking_clause_list:
    locking_clause { $$ = new std::vector<std::unique_ptr<RowLockClause>>(); $$->emplace_back($1); }
  | opt_locking_clause_list locking_clause { $$ = $1; $$->emplace_back($2); }
    ;

locking_clause:
    FOR row_lock_mode opt_row_lock_policy {
        $$ = new RowLockClause();
        $$->strength = static_cast<LockStrength>($2);
        $$->wait_policy = static_cast<LockWaitPolicy>($3);
    }
  | FOR row_lock_mode OF ident_commalist opt_row_lock_policy {
        $$ = new RowLockClause();
        $$->strength = static_cast<LockStrength>($2);
        $$->tables = take($4);
        $$->wait_policy = static_cast<LockWaitPolicy>($5);
    }
    ;

row_lock_mode:
    UPDATE { $$ = static_cast<std::int32_t>(LockStrength::update); }
  | NO KEY UPDATE { $$ = static_cast<std::int32_t>(LockStrength::no_key_update); }
  | SHARE { $$ = static_cast<std::int32_t>(LockStrength::share); }
  | KEY SHARE { $$ = static_cast<std::int32_t>(LockStrength::key_share); }
    ;

opt_row_lock_policy:
    SKIP LOCKED { $$ = static_cast<std::int32_t>(LockWaitPolicy::skip_locked); }
  | NOWAIT { $$ = static_cast<std::int32_t>(LockWaitPolicy::nowait); }
  | %empty { $$ = static_cast<std::int32_t>(LockWaitPolicy::none); }
    ;

opt_with_clause:
    with_clause
  | %empty { $$ = nullptr; }
    ;

with_clause:
    WITH with_description_list { $$ = $2; }
    ;

with_description_list:
    with_description { $$ = new std::vector<std::unique_ptr<WithEntry>>(); $$->emplace_back($1); }
  | with_description_list ',' with_description { $$ = $1; $$->emplace_back($3); }
    ;

with_description:
    IDENTIFIER AS select_with_paren {
        $$ = new WithEntry();
        $$->alias = take($1);
        $$->select = own($3);
    }
    ;

/* Expressions */

expr_list:
    expr_alias { $$ = new ExprList(); $$->emplace_back($1); }
  | expr_list ',' expr_alias { $$ = $1; $$->emplace_back($3); }
    ;

expr_alias:
    expr opt_alias {
        $$ = $1;
        if ($2 != nullptr) {
            auto alias = own($2);
            $$->alias = std::move(alias->name);
        }
    }
    ;

expr:
    operand
  | between_expr
  | logic_expr
  | exists_expr
  | in_expr
    ;

operand:
    '(' expr ')' { $$ = $2; }
  | array_index
  | scalar_expr
  | unary_expr
  | binary_expr
  | case_expr
  | function_expr
  | extract_expr
  | cast_expr
  | array_expr
  | '(' select_no_paren ')' { $$ = Expr::make_select(own($2)).release(); }
    ;

scalar_expr: column_name | literal ;

unary_expr:
    '-' operand { $$ = Expr::make_operator(OperatorKind::unary_minus, own($2)).release(); }
  | NOT operand { $$ = Expr::make_operator(OperatorKind::logical_not, own($2)).release(); }
  | operand ISNULL {
        $$ = postfix(ctx, Expr::make_operator(OperatorKind::is_null, own($1)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
  | operand IS NULL {
        $$ = postfix(ctx, Expr::make_operator(OperatorKind::is_null, own($1)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
  | operand IS NOT NULL {
        $$ = postfix(ctx, Expr::make_operator(OperatorKind::logical_not,
                                               Expr::make_operator(OperatorKind::is_null, own($1))), @2);
        if ($$ == nullptr) { YYERROR; }
    }
    ;

binary_expr:
    comp_expr
  | operand '-' operand { $$ = binary(ctx, $1, OperatorKind::minus, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand '+' operand { $$ = binary(ctx, $1, OperatorKind::plus, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand '/' operand { $$ = binary(ctx, $1, OperatorKind::divide, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand '*' operand { $$ = binary(ctx, $1, OperatorKind::multiply, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand '%' operand { $$ = binary(ctx, $1, OperatorKind::modulo, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand '^' operand { $$ = binary(ctx, $1, OperatorKind::power, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand LIKE operand { $$ = binary(ctx, $1, OperatorKind::like, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand NOT LIKE operand { $$ = binary(ctx, $1, OperatorKind::not_like, $4, @2); if ($$ == nullptr) { YYERROR; } }
  | operand ILIKE operand { $$ = binary(ctx, $1, OperatorKind::ilike, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand CONCAT operand { $$ = binary(ctx, $1, OperatorKind::concat, $3, @2); if ($$ == nullptr) { YYERROR; } }
    ;

logic_expr:
    expr AND expr { $$ = binary(ctx, $1, OperatorKind::logical_and, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | expr OR expr { $$ = binary(ctx, $1, OperatorKind::logical_or, $3, @2); if ($$ == nullptr) { YYERROR; } }
    ;

in_expr:
    operand IN '(' expr_list ')' {
        $$ = checked(ctx, Expr::make_in(own($1), take($4)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
  | operand NOT IN '(' expr_list ')' {
        $$ = checked(ctx, Expr::make_operator(OperatorKind::logical_not, Expr::make_in(own($1), take($5))), @2);
        if ($$ == nullptr) { YYERROR; }
    }
  | operand IN '(' select_no_paren ')' {
        $$ = checked(ctx, Expr::make_in(own($1), own($4)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
  | operand NOT IN '(' select_no_paren ')' {
        $$ = checked(ctx, Expr::make_operator(OperatorKind::logical_not, Expr::make_in(own($1), own($5))), @2);
        if ($$ == nullptr) { YYERROR; }
    }
    ;

exists_expr:
    EXISTS '(' select_no_paren ')' { $$ = Expr::make_exists(own($3)).release(); }
  | NOT EXISTS '(' select_no_paren ')' {
        $$ = Expr::make_operator(OperatorKind::logical_not, Expr::make_exists(own($4))).release();
    }
    ;

comp_expr:
    operand '=' operand { $$ = binary(ctx, $1, OperatorKind::equals, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand EQUALS operand { $$ = binary(ctx, $1, OperatorKind::equals, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand NOTEQUALS operand { $$ = binary(ctx, $1, OperatorKind::not_equals, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand '<' operand { $$ = binary(ctx, $1, OperatorKind::less, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand '>' operand { $$ = binary(ctx, $1, OperatorKind::greater, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand LESSEQ operand { $$ = binary(ctx, $1, OperatorKind::less_eq, $3, @2); if ($$ == nullptr) { YYERROR; } }
  | operand GREATEREQ operand { $$ = binary(ctx, $1, OperatorKind::greater_eq, $3, @2); if ($$ == nullptr) { YYERROR; } }
    ;

between_expr:
    operand BETWEEN operand AND operand {
        $$ = checked(ctx, Expr::make_between(own($1), own($3), own($5)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
    ;

case_expr:
    CASE expr case_list END { $$ = Expr::make_case(own($2), own($3), nullptr).release(); }
  | CASE expr case_list ELSE expr END { $$ = Expr::make_case(own($2), own($3), own($5)).release(); }
  | CASE case_list END { $$ = Expr::make_case(nullptr, own($2), nullptr).release(); }
  | CASE case_list ELSE expr END { $$ = Expr::make_case(nullptr, own($2), own($4)).release(); }
    ;

case_list:
    WHEN expr THEN expr { $$ = Expr::make_case_list(Expr::make_case_list_element(own($2), own($4))).release(); }
  | case_list WHEN expr THEN expr {
        $$ = Expr::case_list_append(own($1), Expr::make_case_list_element(own($3), own($5))).release();
    }
    ;

function_expr:
    IDENTIFIER '(' ')' { $$ = Expr::make_function_ref(take($1), ExprList(), false).release(); }
  | IDENTIFIER '(' opt_distinct expr_list ')' { $$ = Expr::make_function_ref(take($1), take($4), $3).release(); }
  | IDENTIFIER '(' opt_distinct expr_pair_list ')' {
        $$ = Expr::make_function_ref(take($1), take($4), $3).release();
    }
  | ALL '(' opt_distinct expr_list ')' { $$ = Expr::make_function_ref("ALL", take($4), $3).release(); }
    ;

expr_pair_list:
    expr_alias ':' expr_alias {
        $$ = new std::vector<ExprPair>();
        $$->push_back(ExprPair{own($1), own($3)});
    }
  | expr_pair_list ',' expr_alias ':' expr_alias { $$ = $1; $$->push_back(ExprPair{own($3), own($5)}); }
    ;

extract_expr:
    EXTRACT '(' datetime_field FROM expr ')' {
        $$ = Expr::make_extract(static_cast<DatetimeUnit>($3), own($5)).release();
    }
    ;

cast_expr:
    CAST '(' expr AS column_type ')' { $$ = Expr::make_cast(own($3), to_spec($5)).release(); }
    ;

datetime_field:
    SECONDS { $$ = static_cast<std::int32_t>(DatetimeUnit::second); }
  | MINUTES { $$ = static_cast<std::int32_t>(DatetimeUnit::minute); }
  | HOURS { $$ = static_cast<std::int32_t>(DatetimeUnit::hour); }
  | DAYS { $$ = static_cast<std::int32_t>(DatetimeUnit::day); }
  | MONTHS { $$ = static_cast<std::int32_t>(DatetimeUnit::month); }
  | YEARS { $$ = static_cast<std::int32_t>(DatetimeUnit::year); }
    ;

duration_field: datetime_field ;

array_expr:
    ARRAY '[' expr_list ']' { $$ = Expr::make_array(take($3)).release(); }
    ;

array_index:
    dynamic_array_index
  | string_array_index
  | fancy_array_index
    ;

string_array_index:
    operand '[' string_literal ']' {
        $$ = checked(ctx, Expr::make_string_array_index(own($1), own($3)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
    ;

/* A lone integer between brackets is a position list of one integer, not a computed index. */
fancy_array_index:
    operand '[' int_literal ']' {
        ExprList items;
        items.emplace_back($3);
        $$ = checked(ctx, Expr::make_fancy_array_index(own($1), std::move(items)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
  | operand '[' fancy_array_index_list ']' {
        $$ = checked(ctx, Expr::make_fancy_array_index(own($1), take($3)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
    ;

fancy_array_index_list:
    slice_literal_nonint { $$ = new ExprList(); $$->emplace_back($1); }
  | int_literal ',' slice_literal { $$ = new ExprList(); $$->emplace_back($1); $$->emplace_back($3); }
  | fancy_array_index_list ',' slice_literal { $$ = $1; $$->emplace_back($3); }
    ;

dynamic_array_index:
    operand '[' dynamic_array_index_operand ']' {
        $$ = checked(ctx, Expr::make_dynamic_array_index(own($1), own($3)), @2);
        if ($$ == nullptr) { YYERROR; }
    }
    ;

dynamic_array_index_operand:
    '(' expr ')' { $$ = $2; }
  | scalar_expr
  | unary_expr
  | binary_expr
  | case_expr
  | function_expr
  | extract_expr
  | cast_expr
  | array_expr
    ;

slice_literal:
    int_literal
  | slice_literal_nonint
    ;

slice_literal_nonint:
    slice_literal_0_0_0
  | slice_literal_0_0_1
  | slice_literal_0_1_0
  | slice_literal_0_1_1
  | slice_literal_1_0_0
  | slice_literal_1_0_1
  | slice_literal_1_1_0
  | slice_literal_1_1_1
    ;

slice_literal_0_0_0:
    ':' { $$ = Expr::make_slice(nullptr, nullptr, nullptr).release(); }
  | ':' ':' { $$ = Expr::make_slice(nullptr, nullptr, nullptr).release(); }
    ;

slice_literal_0_0_1:
    ':' ':' int_literal { $$ = Expr::make_slice(nullptr, nullptr, own($3)).release(); }
    ;

slice_literal_0_1_0:
    ':' int_literal { $$ = Expr::make_slice(nullptr, own($2), nullptr).release(); }
  | ':' int_literal ':' { $$ = Expr::make_slice(nullptr, own($2), nullptr).release(); }
    ;

slice_literal_0_1_1:
    ':' int_literal ':' int_literal { $$ = Expr::make_slice(nullptr, own($2), own($4)).release(); }
    ;

slice_literal_1_0_0:
    int_literal ':' { $$ = Expr::make_slice(own($1), nullptr, nullptr).release(); }
  | int_literal ':' ':' { $$ = Expr::make_slice(own($1), nullptr, nullptr).release(); }
    ;

slice_literal_1_0_1:
    int_literal ':' ':' int_literal { $$ = Expr::make_slice(own($1), nullptr, own($4)).release(); }
    ;

slice_literal_1_1_0:
    int_literal ':' int_literal { $$ = Expr::make_slice(own($1), own($3), nullptr).release(); }
  | int_literal ':' int_literal ':' { $$ = Expr::make_slice(own($1), own($3), nullptr).release(); }
    ;

slice_literal_1_1_1:
    int_literal ':' int_literal ':' int_literal { $$ = Expr::make_slice(own($1), own($3), own($5)).release(); }
    ;

column_name:
    IDENTIFIER { $$ = Expr::make_column_ref(take($1)).release(); }
  | IDENTIFIER '.' IDENTIFIER {
        auto table = take($1);
        $$ = Expr::make_column_ref(std::move(table), take($3)).release();
    }
  | '*' { $$ = Expr::make_star().release(); }
  | IDENTIFIER '.' '*' { $$ = Expr::make_star(take($1)).release(); }
    ;

literal:
    string_literal
  | bool_literal
  | num_literal
  | null_literal
  | date_literal
  | interval_literal
  | param_expr
    ;

string_literal:
    STRING { $$ = Expr::make_string_literal(take($1)).release(); }
    ;

bool_literal:
    TRUE { $$ = Expr::make_bool_literal(true).release(); }
  | FALSE { $$ = Expr::make_bool_literal(false).release(); }
    ;

num_literal:
    FLOATVAL { $$ = Expr::make_float_literal($1).release(); }
  | int_literal
    ;

int_literal:
    INTVAL { $$ = Expr::make_int_literal($1).release(); }
    ;

null_literal:
    NULL { $$ = Expr::make_null_literal().release(); }
    ;

date_literal:
    DATE STRING {
        std::string text = take($2);
        if (const auto message = impl::check_date(text); !message.empty()) {
            impl::record_error(*ctx, @$, message);
            YYERROR;
        }
        $$ = Expr::make_date_literal(std::move(text)).release();
    }
    ;

interval_literal:
    int_literal duration_field {
        auto amount = own($1);
        $$ = Expr::make_interval_literal(amount->int_value, static_cast<DatetimeUnit>($2)).release();
    }
  | INTERVAL STRING datetime_field {
        const std::string text = take($2);
        std::int64_t amount = 0;
        if (const auto message = impl::read_interval_amount(text, amount); !message.empty()) {
            impl::record_error(*ctx, @$, message);
            YYERROR;
        }
        $$ = Expr::make_interval_literal(amount, static_cast<DatetimeUnit>($3)).release();
    }
  | INTERVAL STRING {
        const std::string text = take($2);
        std::int64_t amount = 0;
        DatetimeUnit unit = DatetimeUnit::none;
        if (const auto message = impl::read_interval(text, amount, unit); !message.empty()) {
            impl::record_error(*ctx, @$, message);
            YYERROR;
        }
        $$ = Expr::make_interval_literal(amount, unit).release();
    }
    ;

param_expr:
    '?' {
        auto parameter = Expr::make_parameter(yylloc.total_column);
        parameter->int_value2 = static_cast<std::int64_t>(ctx->parameters.size());
        ctx->parameters.push_back(parameter.get());
        $$ = parameter.release();
    }
    ;

/* FROM clause */

table_ref:
    table_ref_atomic
  | table_ref_commalist ',' table_ref_atomic {
        auto list = take($1);
        list.emplace_back($3);
        auto table = std::make_unique<TableRef>(TableRefKind::cross_product);
        table->list = std::move(list);
        table->update_height();
        $$ = table.release();
    }
    ;

table_ref_atomic:
    nonjoin_table_ref_atomic
  | join_clause
    ;

nonjoin_table_ref_atomic:
    table_ref_name
  | '(' select_statement ')' opt_table_alias {
        auto table = std::make_unique<TableRef>(TableRefKind::select);
        table->select = own($2);
        table->alias = own($4);
        table->update_height();
        $$ = table.release();
    }
    ;

table_ref_commalist:
    table_ref_atomic { $$ = new std::vector<std::unique_ptr<TableRef>>(); $$->emplace_back($1); }
  | table_ref_commalist ',' table_ref_atomic { $$ = $1; $$->emplace_back($3); }
    ;

table_ref_name:
    table_name opt_table_alias { $$ = make_table_ref($1, $2); }
    ;

table_ref_name_no_alias:
    table_name { $$ = make_table_ref($1, nullptr); }
    ;

table_name:
    IDENTIFIER { $$ = new impl::table_name_value{std::string(), take($1)}; }
  | IDENTIFIER '.' IDENTIFIER {
        auto schema = take($1);
        $$ = new impl::table_name_value{std::move(schema), take($3)};
    }
    ;

opt_table_alias:
    table_alias
  | %empty { $$ = nullptr; }
    ;

table_alias:
    alias
  | AS IDENTIFIER '(' ident_commalist ')' {
        $$ = new TableAlias();
        $$->name = take($2);
        $$->columns = take($4);
    }
    ;

alias:
    AS IDENTIFIER { $$ = new TableAlias(); $$->name = take($2); }
  | IDENTIFIER { $$ = new TableAlias(); $$->name = take($1); }
    ;

opt_alias:
    alias
  | %empty { $$ = nullptr; }
    ;

join_clause:
    table_ref_atomic NATURAL JOIN nonjoin_table_ref_atomic {
        $$ = make_join(ctx, $1, JoinKind::natural, $4, nullptr, @2);
        if ($$ == nullptr) { YYERROR; }
    }
  | table_ref_atomic opt_join_type JOIN table_ref_atomic ON join_condition {
        $$ = make_join(ctx, $1, static_cast<JoinKind>($2), $4, $6, @3);
        if ($$ == nullptr) { YYERROR; }
    }
  | table_ref_atomic opt_join_type JOIN table_ref_atomic USING '(' column_name ')' {
        auto left = own($1);
        auto right = own($4);
        auto column = own($7);
        if (column->kind != ExprKind::column_ref) {
            impl::record_error(*ctx, @7, "JOIN ... USING needs a column name, not a star.");
            YYERROR;
        }
        auto condition = Expr::make_operator(using_column(*left, column->name), OperatorKind::equals,
                                             using_column(*right, column->name));
        $$ = make_join(ctx, left.release(), static_cast<JoinKind>($2), right.release(), condition.release(), @3);
        if ($$ == nullptr) { YYERROR; }
    }
    ;

opt_join_type:
    INNER { $$ = static_cast<std::int32_t>(JoinKind::inner); }
  | LEFT OUTER { $$ = static_cast<std::int32_t>(JoinKind::left); }
  | LEFT { $$ = static_cast<std::int32_t>(JoinKind::left); }
  | RIGHT OUTER { $$ = static_cast<std::int32_t>(JoinKind::right); }
  | RIGHT { $$ = static_cast<std::int32_t>(JoinKind::right); }
  | FULL OUTER { $$ = static_cast<std::int32_t>(JoinKind::full); }
  | OUTER { $$ = static_cast<std::int32_t>(JoinKind::full); }
  | FULL { $$ = static_cast<std::int32_t>(JoinKind::full); }
  | CROSS { $$ = static_cast<std::int32_t>(JoinKind::cross); }
  | %empty { $$ = static_cast<std::int32_t>(JoinKind::inner); }
    ;

join_condition: expr ;

/* Lists */

ident_commalist:
    IDENTIFIER { $$ = new NameList(); $$->push_back(take($1)); }
  | ident_commalist ',' IDENTIFIER { $$ = $1; $$->push_back(take($3)); }
    ;

literal_list:
    literal { $$ = new ExprList(); $$->emplace_back($1); }
  | literal_list ',' literal { $$ = $1; $$->emplace_back($3); }
    ;

opt_literal_list:
    literal_list
  | %empty { $$ = nullptr; }
    ;

%%

void hsql_error(hsql::impl::location* loc, hsql::impl::parse_context* ctx, const char* message) {
    hsql::impl::record_error(*ctx, *loc, message);
}
