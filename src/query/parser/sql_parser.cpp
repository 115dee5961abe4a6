#include "query/parser/sql_parser.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>

#include "query/parser/grammar.hpp"
#include "query/parser/parser_state.hpp"
#include "query/parser/scanner_support.hpp"
#include "runtime/base/log.hpp"

#define YYSTYPE HSQL_STYPE
#define YYLTYPE hsql::impl::location
#include "query/parser/lexer.hpp"

// The parser's call into the scanner. A fatal scanner failure or an allocation failure is recorded
// in the result and handed to the parser as the error token, which fails the parse without a
// second message and releases everything on the parser's stack.
int hsql_lex(HSQL_STYPE* value, hsql::impl::location* loc, hsql::impl::parse_context* ctx) {
    try {
        return hsql_scan_lex(value, loc, ctx->scanner);
    } catch (const hsql::impl::scanner_failure& failure) {
        hsql::impl::record_error(*ctx, *loc, failure.message());
    } catch (const std::bad_alloc&) {
        hsql::impl::record_error(*ctx, *loc, "memory exhausted");
    }
    return SQL_HSQL_error;
}

namespace hsql {

namespace {

// Scanner state of one parse, released on every path.
class scanner_handle {
public:
    explicit scanner_handle(impl::parse_context& ctx) {
        if (hsql_scan_lex_init_extra(&ctx, &scanner_) != 0) {
            scanner_ = nullptr;
        }
        ctx.scanner = scanner_;
    }
    scanner_handle(const scanner_handle&) = delete;
    scanner_handle& operator=(const scanner_handle&) = delete;
    ~scanner_handle() {
        if (buffer_ != nullptr) {
            hsql_scan__delete_buffer(buffer_, scanner_);
        }
        if (scanner_ != nullptr) {
            hsql_scan_lex_destroy(scanner_);
        }
    }

    bool valid() const { return scanner_ != nullptr; }
    void scan(std::string_view text) {
        buffer_ = hsql_scan__scan_bytes(text.data(), static_cast<int>(text.size()), scanner_);
    }

private:
    yyscan_t scanner_ = nullptr;
    YY_BUFFER_STATE buffer_ = nullptr;
};

// The scanner counts positions and lengths in 32 bits.
constexpr std::size_t max_text_size = INT_MAX - 2;

}  // namespace

void SQLParser::parse(std::string_view text, SQLParserResult* result, bool strict) {
    impl::parse_context ctx;
    ctx.result = result;
    ctx.strict = strict;
    if (!strict) {
        text = text.substr(0, text.find('\0'));
    }
    if (text.size() > max_text_size) {
        impl::record_error(ctx, impl::location{}, "Query text is too long.");
        return;
    }
    int status = 1;
    {
        scanner_handle scanner(ctx);
        if (!scanner.valid()) {
            errno = ENOMEM;
            std::fputs("SQLParser: Error when initializing lexer!\n", stderr);
            return;
        }
        try {
            scanner.scan(text);
            status = hsql_parse(&ctx);
        } catch (const impl::scanner_failure& failure) {
            impl::record_error(ctx, impl::location{}, failure.message());
        } catch (const std::bad_alloc&) {
            impl::record_error(ctx, impl::location{}, "memory exhausted");
        }
    }
    result->is_valid = status == 0;
    if (!result->is_valid) {
        result->statements.clear();
        result->parameters.clear();
    }
    for (std::uint32_t i = 0; i < ctx.expand_clauses; ++i) {
        base::log_message(base::log_level::warning, base::loggers::vyn,
                          "EXPAND BY is deprecated and will be removed in a future release.");
    }
}

}  // namespace hsql
