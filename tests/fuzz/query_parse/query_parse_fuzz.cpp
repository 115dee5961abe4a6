// Parses arbitrary bytes as new and as recorded query text. Every input either parses into
// statements or fails with a message and no statements or parameters; the tree of a successful
// parse is walked whole, and everything is freed once (the sanitizers check both).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../../cpp/query/tree_text.hpp"
#include "query/parser/sql_parser.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void parse_and_check(std::string_view text, bool strict) {
    hsql::SQLParserResult result;
    hsql::SQLParser::parse(text, &result, strict);
    if (!result.is_valid) {
        check(!result.error_message.empty());
        check(result.statements.empty() && result.parameters.empty());
        check(result.error_line >= 0 && result.error_column >= 0);
        return;
    }
    check(result.error_message.empty());
    check(!result.statements.empty());
    for (std::size_t i = 0; i < result.parameters.size(); ++i) {
        check(result.parameters[i]->int_value == static_cast<std::int64_t>(i));
    }
    for (const auto& statement : result.statements) {
        check(!query_test::text(*statement).empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    parse_and_check(text, true);
    parse_and_check(text, false);
    return 0;
}
