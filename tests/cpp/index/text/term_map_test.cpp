#include "index/text/term_map.hpp"

#include "text_support.hpp"

#include <cmath>

namespace {

using namespace velari::impl;
using text_test::text_rows;
using text_test::wait;
using rows_t = std::vector<std::optional<std::string>>;
using postings_t = std::vector<posting>;

struct map_case {
    std::string name;
    rows_t rows;
    text_index_kind kind;
    std::map<std::string, postings_t> terms;
    std::vector<std::int32_t> lengths;
};

TEST(term_map_test, terms_postings_and_lengths) {
    const auto words = velari_core::text_index_type::inverted_index;
    const auto exact = velari_core::text_index_type::exact_text;
    const std::vector<map_case> table = {
        {"repeats counted by run", {"b a a"}, words, {{"a", {{0, 2}}}, {"b", {{0, 1}}}}, {3}},
        {"chunks keep row order",
         {"x", "y", "x", "y", "z"},
         words,
         {{"x", {{0, 1}, {2, 1}}}, {"y", {{1, 1}, {3, 1}}}, {"z", {{4, 1}}}},
         {1, 1, 1, 1, 1}},
        {"term in first and last chunk only",
         {"Red fox", "blue", "green", "teal", "RED"},
         velari_core::text_index_type::bm25,
         {{"blue", {{1, 1}}}, {"fox", {{0, 1}}}, {"green", {{2, 1}}}, {"red", {{0, 1}, {4, 1}}}, {"teal", {{3, 1}}}},
         {2, 1, 1, 1, 1}},
        {"rows without words", {"", "?!", "..."}, words, {}, {0, 0, 0}},
        // A null row is an empty text: it has no word and fails nothing.
        {"null rows", {std::nullopt, "a", std::nullopt}, words, {{"a", {{1, 1}}}}, {0, 1, 0}},
        {"exact text keeps case and empties",
         {"Red", "red", "", "Red"},
         exact,
         {{"", {{2, 1}}}, {"Red", {{0, 1}, {3, 1}}}, {"red", {{1, 1}}}},
         {1, 1, 1, 1}},
        {"no rows", {}, words, {}, {}},
    };
    for (const auto& c : table) {
        const auto result = wait(build_hashmap(text_rows(c.rows), c.kind));
        EXPECT_EQ((std::map<std::string, postings_t>(result->terms.begin(), result->terms.end())), c.terms) << c.name;
        EXPECT_EQ(result->doc_lengths, c.lengths) << c.name;
    }
}

TEST(term_map_test, many_rows_match_a_single_pass) {
    // Enough rows for every background worker to take a chunk.
    std::vector<std::string> texts;
    for (int i = 0; i < 997; ++i) {
        texts.push_back("w" + std::to_string(i % 31) + " common w" + std::to_string(i % 7));
    }
    const auto parallel = wait(build_hashmap(text_rows(texts), velari_core::text_index_type::bm25));
    term_map single;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        add_row_postings(single, static_cast<std::int32_t>(i), text_terms(texts[i], velari_core::text_index_type::bm25));
    }
    EXPECT_EQ(parallel->terms, single);
    EXPECT_EQ(parallel->terms.at("common").size(), texts.size());
}

TEST(term_map_test, average_is_a_single_precision_quotient) {
    const auto result = wait(build_hashmap(text_rows(rows_t{"a b c", "", "a b c d"}), velari_core::text_index_type::bm25));
    EXPECT_EQ(result->total_doc_length, 7);
    EXPECT_EQ(result->avg_doc_length, 2.3333332538604736);
    // Without rows the average is 0, not NaN.
    const auto none = wait(build_hashmap(text_rows(rows_t{}), velari_core::text_index_type::bm25));
    EXPECT_EQ(none->avg_doc_length, 0.0);
}

}  // namespace
