// The query parser against two golden tables (parse trees of accepted queries, and messages with
// positions of refused ones), plus what the tables cannot show: parameters, statement lengths,
// the log warning, release after failures, very deep or very long input and parallel parses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "query/parser/sql_parser.hpp"
#include "tree_text.hpp"
#include "runtime/base/log.hpp"

namespace {

using hsql::SQLParser;
using hsql::SQLParserResult;

// Undo the escapes of a table's query field: \n \r \t \f \v \0 \\ \xHH, and \rep{N,text} for N
// copies of text.
std::string unescape(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\' || i + 1 == field.size()) {
            out += field[i];
            continue;
        }
        const char c = field[++i];
        switch (c) {
            case 'n': out += '\n'; break;
            case 'r':
                if (field.compare(i, 4, "rep{") == 0) {
                    const auto comma = field.find(',', i);
                    const auto close = field.find('}', comma);
                    const int count = std::stoi(field.substr(i + 4, comma - i - 4));
                    for (int k = 0; k < count; ++k) {
                        out += field.substr(comma + 1, close - comma - 1);
                    }
                    i = close;
                } else {
                    out += '\r';
                }
                break;
            case 't': out += '\t'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case '0': out += '\0'; break;
            case 'x': out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)); i += 2; break;
            default: out += c; break;
        }
    }
    return out;
}

// The escapes of a table's tree field, for texts that hold line ends or tabs.
std::string escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

struct table_row {
    int line;
    std::vector<std::string> fields;
};

// Rows of a tab-separated table; blank lines and lines starting with # are skipped.
std::vector<table_row> read_table(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::vector<table_row> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        table_row row{number, {}};
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) {
            if (!field.empty()) {
                row.fields.push_back(field);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

bool strict_mode(const table_row& row) {
    EXPECT_TRUE(row.fields[0] == "strict" || row.fields[0] == "stored") << "line " << row.line;
    return row.fields[0] == "strict";
}

std::string statements_text(const SQLParserResult& result) {
    std::string out;
    for (const auto& statement : result.statements) {
        out += (out.empty() ? "" : " ; ") + query_test::text(*statement);
    }
    return out;
}

TEST(parser_golden, accepted_queries_build_their_trees) {
    const auto rows = read_table("parse_trees.txt");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        ASSERT_EQ(row.fields.size(), 3u) << "line " << row.line;
        const std::string query = unescape(row.fields[1]);
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.fields[1]);
        SQLParserResult result;
        SQLParser::parse(query, &result, strict_mode(row));
        ASSERT_TRUE(result.is_valid) << result.error_message << " at " << result.error_line << ":"
                                     << result.error_column;
        EXPECT_TRUE(result.error_message.empty());
        EXPECT_EQ(escape(statements_text(result)), row.fields[2]);
    }
}

TEST(parser_golden, refused_queries_report_message_and_position) {
    const auto rows = read_table("parse_errors.txt");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        ASSERT_EQ(row.fields.size(), 5u) << "line " << row.line;
        const std::string query = unescape(row.fields[1]);
        SCOPED_TRACE("line " + std::to_string(row.line) + ": " + row.fields[1]);
        SQLParserResult result;
        SQLParser::parse(query, &result, strict_mode(row));
        EXPECT_FALSE(result.is_valid);
        EXPECT_EQ(result.error_message, row.fields[2]);
        EXPECT_EQ(result.error_line, std::stoi(row.fields[3]));
        EXPECT_EQ(result.error_column, std::stoi(row.fields[4]));
        // A failed parse keeps nothing: no statement and no parameter.
        EXPECT_TRUE(result.statements.empty());
        EXPECT_TRUE(result.parameters.empty());
    }
}

TEST(parser, parameters_are_numbered_in_order_of_appearance) {
    SQLParserResult result;
    SQLParser::parse("SELECT ? FROM t WHERE a = ? AND b IN (?, 1); SELECT f(?)", &result);
    ASSERT_TRUE(result.is_valid) << result.error_message;
    ASSERT_EQ(result.parameters.size(), 4u);
    for (std::size_t i = 0; i < result.parameters.size(); ++i) {
        EXPECT_EQ(result.parameters[i]->kind, hsql::ExprKind::parameter);
        EXPECT_EQ(result.parameters[i]->int_value, static_cast<std::int64_t>(i));
        EXPECT_EQ(result.parameters[i]->int_value2, static_cast<std::int64_t>(i));
    }
    // The nodes are the ones in the trees.
    const auto& first = static_cast<const hsql::SelectStatement&>(*result.statements[0]);
    EXPECT_EQ(first.select_list[0].get(), result.parameters[0]);
    const auto& second = static_cast<const hsql::SelectStatement&>(*result.statements[1]);
    EXPECT_EQ(second.select_list[0]->expr_list[0].get(), result.parameters[3]);
}

// A SAMPLE BY after a set operation replaces the one inside the parentheses, and the parameters
// of the dropped clause go with it.
TEST(parser, parameters_of_a_replaced_sample_clause_are_dropped) {
    SQLParserResult result;
    SQLParser::parse("(SELECT a FROM t SAMPLE BY ? LIMIT ?) UNION (SELECT b FROM u WHERE c = ?) SAMPLE BY f(?)",
                     &result);
    ASSERT_TRUE(result.is_valid) << result.error_message;
    ASSERT_EQ(result.parameters.size(), 2u);
    const auto& select = static_cast<const hsql::SelectStatement&>(*result.statements[0]);
    EXPECT_EQ(select.set_operations[0]->nested->where->condition->expr2.get(), result.parameters[0]);
    EXPECT_EQ(select.sample->weights->expr_list[0].get(), result.parameters[1]);
    for (std::size_t i = 0; i < result.parameters.size(); ++i) {
        EXPECT_EQ(result.parameters[i]->int_value, static_cast<std::int64_t>(i));
        EXPECT_EQ(result.parameters[i]->int_value2, static_cast<std::int64_t>(i));
    }
}

TEST(parser, statement_length_counts_the_bytes_since_the_previous_statement) {
    SQLParserResult result;
    SQLParser::parse("SELECT 1;  SELECT 22;SELECT 3", &result);
    ASSERT_TRUE(result.is_valid) << result.error_message;
    ASSERT_EQ(result.statements.size(), 3u);
    // Each count takes in the token read after the statement: its ';', or nothing at the end.
    EXPECT_EQ(result.statements[0]->string_length, 9);
    EXPECT_EQ(result.statements[1]->string_length, 12);
    EXPECT_EQ(result.statements[2]->string_length, 8);
}

class recording_sink : public base::logger_adapter {
public:
    std::string name() const override { return "query-parser-test"; }
    void log(std::uint8_t level, const std::string& logger_name, const std::string& message) override {
        records.push_back(std::to_string(level) + " " + logger_name + " " + message);
    }
    std::vector<std::string> records;
};

TEST(parser, expand_by_logs_one_deprecation_warning_per_clause) {
    auto sink = std::make_shared<recording_sink>();
    const bool was_initialized = base::logging_initialized();
    if (was_initialized) {
        base::add_logger_adapter(sink);
    } else {
        base::initialize_logging(sink);
    }
    SQLParserResult result;
    SQLParser::parse("SELECT * FROM t EXPAND BY 2; SELECT * FROM (SELECT * FROM u EXPAND BY 1 3) EXPAND BY 4", &result);
    base::remove_logger_adapters(sink->name());
    if (!was_initialized) {
        base::deinitialize_logging();
    }
    ASSERT_TRUE(result.is_valid) << result.error_message;
    const std::string warning = "2 velari.vyn EXPAND BY is deprecated and will be removed in a future release.";
    EXPECT_THAT(sink->records, ::testing::ElementsAre(warning, warning, warning));
}

// Long flat chains build trees as deep as they are long without growing the parser's stack; the
// parser refuses them past a fixed height instead of building a tree whose release or walk would
// overflow a thread's stack. Heights add up through sub-selects too.
std::string chain(const std::string& head, const std::string& link, int links) {
    std::string out = head;
    for (int i = 0; i < links; ++i) {
        out += link;
    }
    return out;
}

TEST(parser, chains_deeper_than_the_tree_limit_are_refused) {
    const std::string too_deep = "Query is nested too deeply: more than 2000 levels.";
    struct chain_case {
        std::string head, link;
    };
    const chain_case cases[] = {
        {"SELECT a", "+a"},
        {"SELECT * FROM t WHERE a = 1", " OR a = 1"},
        {"SELECT a", "[1]"},
        {"SELECT a", "['k']"},
        {"SELECT a", " IS NULL"},
        {"SELECT * FROM t", " JOIN u ON x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head + c.link);
        SQLParserResult shallow;
        SQLParser::parse(chain(c.head, c.link, 1500), &shallow);
        EXPECT_TRUE(shallow.is_valid) << shallow.error_message;
        SQLParserResult deep;
        SQLParser::parse(chain(c.head, c.link, 200000), &deep);
        EXPECT_FALSE(deep.is_valid);
        EXPECT_EQ(deep.error_message, too_deep);
        EXPECT_TRUE(deep.statements.empty());
    }
    // Two chains of 1500, one inside a sub-select at the bottom of the other.
    SQLParserResult nested;
    SQLParser::parse("SELECT (" + chain("SELECT a", "+a", 1500) + ")" + chain("", "+a", 1500), &nested);
    EXPECT_FALSE(nested.is_valid);
    EXPECT_EQ(nested.error_message, too_deep);
}

TEST(parser, nesting_stops_at_the_fixed_stack_depth) {
    auto nested = [](int depth) {
        return "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')');
    };
    SQLParserResult ok;
    SQLParser::parse(nested(900), &ok);
    EXPECT_TRUE(ok.is_valid) << ok.error_message;
    SQLParserResult deep;
    SQLParser::parse(nested(100000), &deep);
    EXPECT_FALSE(deep.is_valid);
    EXPECT_EQ(deep.error_message, "memory exhausted");
}

TEST(parser, huge_literals_and_bytes_outside_ascii_parse_or_fail_cleanly) {
    const std::string big(8 << 20, 'x');
    SQLParserResult strings;
    SQLParser::parse("SELECT '" + big + "', \"" + big + "\" FROM t", &strings);
    ASSERT_TRUE(strings.is_valid) << strings.error_message;
    const auto& select = static_cast<const hsql::SelectStatement&>(*strings.statements[0]);
    EXPECT_EQ(select.select_list[0]->name.size(), big.size());
    EXPECT_EQ(select.select_list[1]->name.size(), big.size());

    SQLParserResult digits;
    SQLParser::parse("SELECT " + std::string(1 << 20, '9'), &digits);
    EXPECT_FALSE(digits.is_valid);
    EXPECT_EQ(digits.error_message, "syntax error, unexpected invalid token");

    // Bytes of broken UTF-8 are kept as they are inside quotes and refused outside them.
    SQLParserResult inside;
    SQLParser::parse("SELECT '\xc3\x28\xff' FROM \"t\xfe\"", &inside);
    ASSERT_TRUE(inside.is_valid) << inside.error_message;
    SQLParserResult outside;
    SQLParser::parse("SELECT a\xff FROM t", &outside);
    EXPECT_FALSE(outside.is_valid);
    EXPECT_EQ(outside.error_column, 8);
}

TEST(parser, parses_on_many_threads_at_once) {
    const std::string query = "SELECT a['k'], 'it''s', b[1:2] FROM t WHERE c = 'x' SAMPLE BY w LIMIT 5";
    SQLParserResult reference;
    SQLParser::parse(query, &reference);
    ASSERT_TRUE(reference.is_valid);
    const std::string expected = statements_text(reference);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                SQLParserResult result;
                SQLParser::parse(query, &result);
                mismatches[t] += !result.is_valid || statements_text(result) != expected;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_THAT(mismatches, ::testing::Each(0));
}

}  // namespace
