// The parse tree of the query language: what the SQL parser hands to the rest of the engine. A
// parse result owns its statements; every record owns its subtree, so deleting a statement frees
// all of it. Only SELECT is run by the engine, but every statement the grammar accepts has its
// record here so that it can be built and freed. The numeric codes of the enums are part of the
// interface: translation maps node kinds and operators by number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace hsql {

// The deepest tree a parse may build (nodes on the longest path from a statement down). The
// parser's fixed stack bounds nesting by brackets, but left-associative chains (a + a + ... + a,
// a[1][1]..., a JOIN b ON .. JOIN c ON ..) grow the tree without growing the stack; the parser
// refuses them past this height so that releasing and walking a tree never exhausts a thread's
// stack.
inline constexpr std::uint32_t max_tree_height = 2000;

struct SelectStatement;
struct Expr;

using ExprList = std::vector<std::unique_ptr<Expr>>;
using NameList = std::vector<std::string>;

enum class ExprKind : std::int32_t {
    float_literal = 0,
    string_literal = 1,
    int_literal = 2,  // also TRUE and FALSE
    null_literal = 3,
    date_literal = 4,
    interval_literal = 5,
    star = 6,
    parameter = 7,
    column_ref = 8,
    function_ref = 9,
    op = 10,
    select = 11,
    hint = 12,
    array = 13,
    fancy_array_index = 14,    // operand[s1, s2, ...]: positions and slices
    dynamic_array_index = 15,  // operand[expr]
    string_array_index = 16,   // operand['key']
    extract = 17,
    cast = 18,
    slice = 19,  // expr_list = [start, stop, step], each an integer literal or null
};

enum class OperatorKind : std::int32_t {
    none = 0,
    between = 1,
    case_expr = 2,
    case_when = 3,
    plus = 4,
    minus = 5,
    multiply = 6,
    divide = 7,
    modulo = 8,
    power = 9,
    equals = 10,
    not_equals = 11,
    less = 12,
    less_eq = 13,
    greater = 14,
    greater_eq = 15,
    like = 16,
    not_like = 17,
    ilike = 18,
    logical_and = 19,
    logical_or = 20,
    in = 21,
    concat = 22,
    logical_not = 23,
    unary_minus = 24,
    is_null = 25,
    exists = 26,
};

enum class DatetimeUnit : std::int32_t { none = 0, second = 1, minute = 2, hour = 3, day = 4, month = 5, year = 6 };

enum class DataTypeCode : std::int32_t {
    none = 0,
    bigint = 1,
    char_ = 2,
    date = 3,
    datetime = 4,
    decimal = 5,
    double_ = 6,
    float_ = 7,
    int_ = 8,
    long_ = 9,
    real = 10,
    smallint = 11,
    text = 12,
    time = 13,
    varchar = 14,
};

struct ColumnTypeSpec {
    DataTypeCode data_type = DataTypeCode::none;
    std::int64_t length = 0;     // CHAR and VARCHAR
    std::int64_t precision = 0;  // DECIMAL and TIME
    std::int64_t scale = 0;      // DECIMAL
};

// One key: value argument of a function call.
struct ExprPair {
    std::unique_ptr<Expr> key;
    std::unique_ptr<Expr> value;
};

// An expression node. The factories set `kind` and the fields their kind uses; every other field
// stays zero or empty. Names, table qualifiers and aliases are empty when absent.
struct Expr {
    explicit Expr(ExprKind k);
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
    ~Expr();

    ExprKind kind;
    std::unique_ptr<Expr> expr;
    std::unique_ptr<Expr> expr2;
    ExprList expr_list;  // entries are null only in slices
    std::vector<ExprPair> expr_map;  // key: value arguments, in source order
    std::unique_ptr<SelectStatement> select;
    std::string name;
    std::string table;
    std::string alias;
    double float_value = 0;
    std::int64_t int_value = 0;
    std::int64_t int_value2 = 0;
    DatetimeUnit datetime_unit = DatetimeUnit::none;
    ColumnTypeSpec column_type;
    bool is_bool_literal = false;
    OperatorKind op = OperatorKind::none;
    bool distinct = false;
    // Nodes on the longest path from this node down (a leaf is 1); kept up to date by the
    // factories and by update_height().
    std::uint32_t height = 1;

    // Recompute `height` from the direct children (their heights are already current).
    void update_height();

    static std::unique_ptr<Expr> make_float_literal(double value);
    static std::unique_ptr<Expr> make_string_literal(std::string text);
    static std::unique_ptr<Expr> make_int_literal(std::int64_t value);
    static std::unique_ptr<Expr> make_bool_literal(bool value);
    static std::unique_ptr<Expr> make_null_literal();
    static std::unique_ptr<Expr> make_date_literal(std::string text);
    static std::unique_ptr<Expr> make_interval_literal(std::int64_t amount, DatetimeUnit unit);
    static std::unique_ptr<Expr> make_star();
    static std::unique_ptr<Expr> make_star(std::string table);
    static std::unique_ptr<Expr> make_parameter(std::int64_t position);
    static std::unique_ptr<Expr> make_column_ref(std::string name);
    static std::unique_ptr<Expr> make_column_ref(std::string table, std::string name);
    static std::unique_ptr<Expr> make_function_ref(std::string name, ExprList arguments, bool distinct);
    static std::unique_ptr<Expr> make_function_ref(std::string name, std::vector<ExprPair> pairs, bool distinct);
    static std::unique_ptr<Expr> make_operator(OperatorKind op, std::unique_ptr<Expr> operand);
    static std::unique_ptr<Expr> make_operator(std::unique_ptr<Expr> left, OperatorKind op, std::unique_ptr<Expr> right);
    static std::unique_ptr<Expr> make_between(std::unique_ptr<Expr> expr, std::unique_ptr<Expr> low,
                                              std::unique_ptr<Expr> high);
    static std::unique_ptr<Expr> make_case_list_element(std::unique_ptr<Expr> when, std::unique_ptr<Expr> then);
    // A carrier node (operator none) whose expr_list collects the WHEN elements of a CASE.
    static std::unique_ptr<Expr> make_case_list(std::unique_ptr<Expr> element);
    static std::unique_ptr<Expr> case_list_append(std::unique_ptr<Expr> list, std::unique_ptr<Expr> element);
    // Take the carrier's elements into a new CASE node; the carrier is dropped.
    static std::unique_ptr<Expr> make_case(std::unique_ptr<Expr> expr, std::unique_ptr<Expr> carrier,
                                           std::unique_ptr<Expr> else_expr);
    static std::unique_ptr<Expr> make_in(std::unique_ptr<Expr> expr, ExprList list);
    static std::unique_ptr<Expr> make_in(std::unique_ptr<Expr> expr, std::unique_ptr<SelectStatement> select);
    static std::unique_ptr<Expr> make_exists(std::unique_ptr<SelectStatement> select);
    static std::unique_ptr<Expr> make_select(std::unique_ptr<SelectStatement> select);
    static std::unique_ptr<Expr> make_hint(std::string name, ExprList arguments);
    static std::unique_ptr<Expr> make_array(ExprList list);
    static std::unique_ptr<Expr> make_fancy_array_index(std::unique_ptr<Expr> operand, ExprList items);
    static std::unique_ptr<Expr> make_dynamic_array_index(std::unique_ptr<Expr> operand, std::unique_ptr<Expr> index);
    // Take the key text out of the string literal `key`.
    static std::unique_ptr<Expr> make_string_array_index(std::unique_ptr<Expr> operand, std::unique_ptr<Expr> key);
    static std::unique_ptr<Expr> make_extract(DatetimeUnit unit, std::unique_ptr<Expr> expr);
    static std::unique_ptr<Expr> make_cast(std::unique_ptr<Expr> expr, ColumnTypeSpec type);
    static std::unique_ptr<Expr> make_slice(std::unique_ptr<Expr> start, std::unique_ptr<Expr> stop,
                                            std::unique_ptr<Expr> step);
};

enum class StatementKind : std::int32_t {
    select = 1,
    import = 2,
    insert = 3,
    update = 4,
    delete_ = 5,
    create = 6,
    drop = 7,
    prepare = 8,
    execute = 9,
    export_ = 10,
    alter = 12,
    show = 13,
    transaction = 14,
};

struct SQLStatement {
    explicit SQLStatement(StatementKind k) : kind(k) {}
    SQLStatement(const SQLStatement&) = delete;
    SQLStatement& operator=(const SQLStatement&) = delete;
    virtual ~SQLStatement();

    // Bytes of query text scanned since the previous statement ended, the token after this one
    // (usually its ';') included.
    std::int64_t string_length = 0;
    ExprList hints;  // WITH HINT (...), kind hint
    StatementKind kind;
};

struct TableRef;

struct WhereClause {
    std::unique_ptr<Expr> condition;
};

struct ExpandClause {
    std::string name;  // the text after AS, empty when absent
    std::int32_t before = 0;
    std::int32_t after = 0;
    bool overlap = true;
};

enum class AcrossKind : std::int32_t { time = 0, space = 1 };

struct GroupByClause {
    ExprList columns;
    std::unique_ptr<Expr> having;
    AcrossKind across = AcrossKind::time;
};

struct UngroupClause {
    std::unique_ptr<Expr> expr;  // null for UNGROUP BY SPLIT
    bool split = false;
};

struct SampleLimit {
    std::unique_ptr<Expr> count;
    bool percent = false;
};

struct SampleClause {
    std::unique_ptr<Expr> weights;
    std::unique_ptr<SampleLimit> limit;
    bool replace = true;
};

enum class OrderKind : std::int32_t { asc = 0, desc = 1 };

struct OrderItem {
    OrderKind kind = OrderKind::asc;
    std::unique_ptr<Expr> expr;
};

struct LimitClause {
    std::unique_ptr<Expr> limit;  // null for LIMIT ALL
    std::unique_ptr<Expr> offset;
};

enum class SetOpKind : std::int32_t { union_ = 0, intersect = 1, except = 2 };

struct SetOpClause {
    SetOpKind kind = SetOpKind::union_;
    bool all = false;
    std::unique_ptr<SelectStatement> nested;  // the right-hand query
    std::vector<std::unique_ptr<OrderItem>> result_order;
    std::unique_ptr<LimitClause> result_limit;
};

struct WithEntry {
    std::string alias;
    std::unique_ptr<SelectStatement> select;
};

enum class LockStrength : std::int32_t { update = 0, no_key_update = 1, share = 2, key_share = 3 };
enum class LockWaitPolicy : std::int32_t { nowait = 0, skip_locked = 1, none = 2 };

struct RowLockClause {
    LockStrength strength = LockStrength::update;
    LockWaitPolicy wait_policy = LockWaitPolicy::none;
    NameList tables;
};

struct SelectStatement : SQLStatement {
    SelectStatement() : SQLStatement(StatementKind::select) {}
    ~SelectStatement() override;

    std::unique_ptr<TableRef> from_table;
    bool select_distinct = false;
    ExprList select_list;  // each item carries its alias in `alias`
    std::unique_ptr<WhereClause> where;
    std::unique_ptr<ExpandClause> expand;
    std::unique_ptr<GroupByClause> group_by;
    std::unique_ptr<UngroupClause> ungroup;
    std::unique_ptr<SampleClause> sample;
    std::vector<std::unique_ptr<SetOpClause>> set_operations;
    std::vector<std::unique_ptr<OrderItem>> order;
    std::vector<std::unique_ptr<WithEntry>> with_entries;
    std::unique_ptr<LimitClause> limit;
    std::vector<std::unique_ptr<RowLockClause>> row_locks;
    // Tree height below and including this statement; see Expr::height.
    std::uint32_t height = 1;

    void update_height();
};

enum class TableRefKind : std::int32_t { table = 0, select = 1, join = 2, cross_product = 3 };

struct TableAlias {
    std::string name;
    NameList columns;  // AS a (c1, c2)
};

enum class JoinKind : std::int32_t { inner = 0, full = 1, left = 2, right = 3, cross = 4, natural = 5 };

struct JoinDefinition {
    std::unique_ptr<TableRef> left;
    std::unique_ptr<TableRef> right;
    std::unique_ptr<Expr> condition;  // null for NATURAL
    JoinKind kind = JoinKind::inner;
};

struct TableRef {
    explicit TableRef(TableRefKind k) : kind(k) {}
    ~TableRef();

    TableRefKind kind;
    std::string schema;
    std::string name;
    std::unique_ptr<TableAlias> alias;
    std::unique_ptr<SelectStatement> select;
    std::vector<std::unique_ptr<TableRef>> list;
    std::unique_ptr<JoinDefinition> join;
    std::uint32_t height = 1;

    void update_height();
};

enum class FileFormat : std::int32_t { csv = 0, tbl = 1, binary = 2, automatic = 3 };

struct ImportStatement : SQLStatement {
    ImportStatement() : SQLStatement(StatementKind::import) {}
    ~ImportStatement() override;
    FileFormat file_format = FileFormat::automatic;
    std::string file_path;
    std::string schema;
    std::string table_name;
};

struct ExportStatement : SQLStatement {
    ExportStatement() : SQLStatement(StatementKind::export_) {}
    ~ExportStatement() override;
    FileFormat file_format = FileFormat::automatic;
    std::string file_path;
    std::string schema;
    std::string table_name;
};

enum class InsertKind : std::int32_t { values = 0, select = 1 };

struct InsertStatement : SQLStatement {
    InsertStatement() : SQLStatement(StatementKind::insert) {}
    ~InsertStatement() override;
    InsertKind insert_kind = InsertKind::values;
    std::string schema;
    std::string table_name;
    NameList columns;
    ExprList values;
    std::unique_ptr<SelectStatement> select;
};

struct UpdateAssignment {
    std::string column;
    std::unique_ptr<Expr> value;
};

struct UpdateStatement : SQLStatement {
    UpdateStatement() : SQLStatement(StatementKind::update) {}
    ~UpdateStatement() override;
    std::unique_ptr<TableRef> table;
    std::vector<std::unique_ptr<UpdateAssignment>> updates;
    std::unique_ptr<Expr> where;
};

struct DeleteStatement : SQLStatement {
    DeleteStatement() : SQLStatement(StatementKind::delete_) {}
    ~DeleteStatement() override;
    std::string schema;
    std::string table_name;
    std::unique_ptr<Expr> where;  // TRUNCATE has none
};

enum class ColumnConstraintKind : std::int32_t { not_null = 1, null = 2, primary_key = 3, unique = 4 };

struct TableElement {
    TableElement() = default;
    TableElement(const TableElement&) = delete;
    TableElement& operator=(const TableElement&) = delete;
    virtual ~TableElement();
};

struct ColumnDefinition : TableElement {
    ~ColumnDefinition() override;
    std::vector<ColumnConstraintKind> constraints;  // PRIMARY KEY and UNIQUE only
    std::string name;
    ColumnTypeSpec column_type;
    bool nullable = false;
};

struct TableConstraint : TableElement {
    ~TableConstraint() override;
    ColumnConstraintKind kind = ColumnConstraintKind::primary_key;
    NameList column_names;
};

enum class CreateKind : std::int32_t { table = 0, table_from_tbl = 1, view = 2, index = 3 };

struct CreateStatement : SQLStatement {
    CreateStatement() : SQLStatement(StatementKind::create) {}
    ~CreateStatement() override;
    CreateKind create_kind = CreateKind::table;
    bool if_not_exists = false;
    std::string file_path;
    std::string schema;
    std::string table_name;
    std::string index_name;
    NameList index_columns;
    std::vector<std::unique_ptr<ColumnDefinition>> columns;
    std::vector<std::unique_ptr<TableConstraint>> table_constraints;
    NameList view_columns;
    std::unique_ptr<SelectStatement> select;
};

enum class DropKind : std::int32_t { table = 0, index = 2, view = 3, prepared_statement = 4 };

struct DropStatement : SQLStatement {
    DropStatement() : SQLStatement(StatementKind::drop) {}
    ~DropStatement() override;
    DropKind drop_kind = DropKind::table;
    bool if_exists = false;
    std::string schema;
    std::string name;
    std::string index_name;
};

enum class AlterActionKind : std::int32_t { drop_column = 0 };

struct AlterAction {
    explicit AlterAction(AlterActionKind k) : kind(k) {}
    AlterAction(const AlterAction&) = delete;
    AlterAction& operator=(const AlterAction&) = delete;
    virtual ~AlterAction();
    AlterActionKind kind;
};

struct DropColumnAction : AlterAction {
    DropColumnAction() : AlterAction(AlterActionKind::drop_column) {}
    ~DropColumnAction() override;
    std::string column_name;
    bool if_exists = false;
};

struct AlterStatement : SQLStatement {
    AlterStatement() : SQLStatement(StatementKind::alter) {}
    ~AlterStatement() override;
    std::string schema;
    bool if_exists = false;
    std::string table_name;
    std::unique_ptr<AlterAction> action;
};

struct PrepareStatement : SQLStatement {
    PrepareStatement() : SQLStatement(StatementKind::prepare) {}
    ~PrepareStatement() override;
    std::string name;
    std::string query;  // the text of the string literal
};

struct ExecuteStatement : SQLStatement {
    ExecuteStatement() : SQLStatement(StatementKind::execute) {}
    ~ExecuteStatement() override;
    std::string name;
    ExprList parameters;  // literals
};

enum class ShowKind : std::int32_t { columns = 0, tables = 1 };

struct ShowStatement : SQLStatement {
    ShowStatement() : SQLStatement(StatementKind::show) {}
    ~ShowStatement() override;
    ShowKind show_kind = ShowKind::tables;
    std::string schema;
    std::string name;
};

enum class TransactionKind : std::int32_t { begin = 0, commit = 1, rollback = 2 };

struct TransactionStatement : SQLStatement {
    TransactionStatement() : SQLStatement(StatementKind::transaction) {}
    ~TransactionStatement() override;
    TransactionKind transaction_kind = TransactionKind::begin;
};

// Call `visit` on every expression node of a tree, parents before children, sub-selects, FROM
// items and clauses included. The recursion is as deep as the tree, which the parser bounds.
void for_each_expr(const Expr& expr, const std::function<void(const Expr&)>& visit);
void for_each_expr(const SelectStatement& select, const std::function<void(const Expr&)>& visit);

// The outcome of one parse. Created empty by the caller and filled by SQLParser::parse.
struct SQLParserResult {
    SQLParserResult() = default;
    SQLParserResult(const SQLParserResult&) = delete;
    SQLParserResult& operator=(const SQLParserResult&) = delete;
    ~SQLParserResult();

    std::vector<std::unique_ptr<SQLStatement>> statements;  // in source order
    bool is_valid = false;
    std::string error_message;  // empty unless a failure was recorded
    // Zero-based line and column (in bytes) of the token at which the error was found.
    std::int32_t error_line = -1;
    std::int32_t error_column = -1;
    // The ? parameter nodes in order of appearance; they belong to the statements.
    std::vector<Expr*> parameters;
};

}  // namespace hsql
