// The checks grammar rules make on the texts of date, interval and file-type literals, and the
// recording of parse failures in the result.
#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

#include "query/parser/parser_state.hpp"

namespace hsql::impl {

namespace {

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Read a signed 32-bit integer the way the C formatted input reads "%d" (leading white space and
// a sign allowed) from `text` at `pos`. A value out of range is a failure, not a wrapped number.
bool read_int32(const std::string& text, std::size_t& pos, std::int64_t& value) {
    while (pos < text.size() && is_c_space(text[pos])) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    std::uint64_t magnitude = 0;
    const char* first = text.data() + pos;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), magnitude, 10);
    if (error != std::errc() || end == first) {
        return false;
    }
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (magnitude > limit) {
        return false;
    }
    pos = static_cast<std::size_t>(end - text.data());
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

}  // namespace

void record_error(parse_context& ctx, const location& at, std::string_view message) {
    SQLParserResult& result = *ctx.result;
    if (!result.error_message.empty()) {
        return;
    }
    result.is_valid = false;
    result.error_message.assign(message);
    result.error_line = at.first_line;
    result.error_column = at.first_column;
}

void record_too_deep(parse_context& ctx, const location& at) {
    record_error(ctx, at, fmt::format("Query is nested too deeply: more than {} levels.", max_tree_height));
}

void forget_parameters(parse_context& ctx, const SampleClause& sample) {
    auto forget = [&ctx](const Expr& e) {
        if (e.kind == ExprKind::parameter) {
            std::replace(ctx.parameters.begin(), ctx.parameters.end(), const_cast<Expr*>(&e), static_cast<Expr*>(nullptr));
        }
    };
    if (sample.weights) {
        for_each_expr(*sample.weights, forget);
    }
    if (sample.limit && sample.limit->count) {
        for_each_expr(*sample.limit->count, forget);
    }
}

std::string_view check_date(const std::string& text) {
    int year = 0;
    int month = 0;
    int day = 0;
    int consumed = -1;
    // A NUL byte inside the text stops the conversion early, so the text is not consumed whole.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3 ||
        consumed != static_cast<int>(text.size())) {
        return "Found incorrect date format. Expected format: YYYY-MM-DD";
    }
    return {};
}

std::string_view read_interval_amount(const std::string& text, std::int64_t& amount) {
    std::size_t pos = 0;
    if (!read_int32(text, pos, amount) || pos != text.size()) {
        return "Found incorrect interval format. Expected format: INTEGER";
    }
    return {};
}

std::string_view read_interval(const std::string& text, std::int64_t& amount, DatetimeUnit& unit) {
    constexpr std::string_view format_message =
        "Found incorrect interval format. Expected format: INTEGER INTERVAL_QUALIIFIER";
    std::size_t pos = 0;
    if (!read_int32(text, pos, amount)) {
        return format_message;
    }
    while (pos < text.size() && is_c_space(text[pos])) {
        ++pos;
    }
    const std::size_t word_start = pos;
    while (pos < text.size() && pos - word_start < 7 && !is_c_space(text[pos]) && text[pos] != '\0') {
        ++pos;
    }
    if (pos == word_start || pos != text.size()) {
        return format_message;
    }
    const std::string word = text.substr(word_start);
    struct unit_name {
        const char* singular;
        const char* plural;
        DatetimeUnit unit;
    };
    static constexpr unit_name units[] = {
        {"second", "seconds", DatetimeUnit::second}, {"minute", "minutes", DatetimeUnit::minute},
        {"hour", "hours", DatetimeUnit::hour},       {"day", "days", DatetimeUnit::day},
        {"month", "months", DatetimeUnit::month},    {"year", "years", DatetimeUnit::year},
    };
    for (const auto& u : units) {
        if (strcasecmp(word.c_str(), u.singular) == 0 || strcasecmp(word.c_str(), u.plural) == 0) {
            unit = u.unit;
            return {};
        }
    }
    return "Interval qualifier is unknown.";
}

std::string_view read_file_type(const std::string& word, FileFormat& format) {
    if (strcasecmp(word.c_str(), "csv") == 0) {
        format = FileFormat::csv;
    } else if (strcasecmp(word.c_str(), "tbl") == 0) {
        format = FileFormat::tbl;
    } else if (strcasecmp(word.c_str(), "binary") == 0 || strcasecmp(word.c_str(), "bin") == 0) {
        format = FileFormat::binary;
    } else {
        return "File type is unknown.";
    }
    return {};
}

}  // namespace hsql::impl
