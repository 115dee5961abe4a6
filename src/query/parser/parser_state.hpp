// What the generated parser, the generated scanner and the parser entry share during one parse:
// the source position record of a token, the state of the parse, the plain values on the parser's
// stack and the checks some grammar rules make on literal texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "query/parser/parse_tree.hpp"

namespace hsql::impl {

// The position of one token (or of the text a rule covers). Lines and columns count from 0;
// columns count bytes. total_column is the byte offset reached in the whole input and
// string_length the bytes scanned since the last statement ended.
struct location {
    std::int32_t first_line = 0;
    std::int32_t first_column = 0;
    std::int32_t last_line = 0;
    std::int32_t last_column = 0;
    std::int32_t total_column = 0;
    std::int32_t string_length = 0;
};

// Move `loc` over `text`: the new token starts where the previous one ended.
inline void advance(location& loc, const char* text, std::size_t size) {
    loc.first_line = loc.last_line;
    loc.first_column = loc.last_column;
    for (std::size_t i = 0; i < size; ++i) {
        ++loc.total_column;
        ++loc.string_length;
        if (text[i] == '\n') {
            ++loc.last_line;
            loc.last_column = 0;
        } else {
            ++loc.last_column;
        }
    }
}

struct parse_context {
    SQLParserResult* result = nullptr;
    void* scanner = nullptr;
    // New query text: \r, \f and \v are white space, a byte no rule knows is an invalid token,
    // integers are decimal, comments end at the line end and an unterminated string is an error.
    // Cleared for text replayed from storage, which is scanned as it was when it was recorded.
    bool strict = true;
    std::vector<Expr*> parameters;  // the ? nodes, in order of appearance
    std::uint32_t expand_clauses = 0;
    location string_start;  // where the string literal being scanned opened
};

// Record a failure in the result unless one is recorded already (the first one stays).
void record_error(parse_context& ctx, const location& at, std::string_view message);

// Drop the ? nodes below `sample` from the parse's parameter list before the clause is freed.
void forget_parameters(parse_context& ctx, const SampleClause& sample);

// A table name on the parser's stack; the schema is empty when the name has none.
struct table_name_value {
    std::string schema;
    std::string name;
};

// The checks made while reducing literals and file types; each returns the error message, or an
// empty view when the text is sound.
std::string_view check_date(const std::string& text);
// INTERVAL 'n' unit: the text must be exactly one integer.
std::string_view read_interval_amount(const std::string& text, std::int64_t& amount);
// INTERVAL 'n unit': an integer, white space and a unit word.
std::string_view read_interval(const std::string& text, std::int64_t& amount, DatetimeUnit& unit);
std::string_view read_file_type(const std::string& word, FileFormat& format);

// Record that a node at `at` would make the tree higher than max_tree_height.
void record_too_deep(parse_context& ctx, const location& at);

}  // namespace hsql::impl
