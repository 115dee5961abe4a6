// The one entry through which the engine parses query text into the parse tree.
#pragma once

#include <string_view>

#include "query/parser/parse_tree.hpp"

namespace hsql {

class SQLParser {
public:
    // Parse `text` into `result`, which the caller creates empty. On success `result->is_valid`
    // is true and the result holds the statements and the ? parameters in order of appearance; on
    // failure it holds neither, only the message with the zero-based line and column at which the
    // error was found. Never throws for any input text (an error thrown by a log sink while the
    // EXPAND BY warning is logged propagates).
    //
    // `strict` is for new query text: \r, \f and \v are white space, an unknown byte (a NUL byte
    // included) is an invalid token, integers are decimal, a comment ends at its line's end and an
    // unterminated string is an error. Text recorded earlier (tags, pickled views) is parsed with
    // `strict` cleared, as it was when it was recorded: the text ends at a NUL byte or at a byte no
    // rule knows, and integers take their base from a leading 0.
    //
    // Thread-safe: each call has its own scanner and stacks.
    static void parse(std::string_view text, SQLParserResult* result, bool strict = true);
};

}  // namespace hsql
