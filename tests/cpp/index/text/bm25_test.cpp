#include "index/text/bm25.hpp"
#include "index/text/tokenize.hpp"

#include "text_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace {

using namespace velari::impl;

// BM25 written straight from its formula, over tokenised documents, in double precision.
std::map<std::int32_t, double> reference_scores(const std::vector<std::string>& documents, const std::string& query) {
    std::vector<std::vector<std::string>> docs;
    double total = 0;
    for (const auto& d : documents) {
        docs.push_back(tokenize(d));
        total += static_cast<double>(docs.back().size());
    }
    const double n_docs = static_cast<double>(docs.size());
    const double average = total / n_docs;
    const auto words = tokenize(query);
    const std::set<std::string> terms(words.begin(), words.end());
    std::map<std::string, double> idf;
    double sum = 0;
    for (const auto& term : terms) {
        double containing = 0;
        for (const auto& d : docs) containing += std::count(d.begin(), d.end(), term) > 0 ? 1 : 0;
        idf[term] = std::log((n_docs - containing + 0.5) / (containing + 0.5) + 1e-10);
        sum += idf[term];
    }
    for (auto& [term, value] : idf) {
        if (value < 0) value = 0.25 * sum / static_cast<double>(idf.size());
    }
    std::map<std::int32_t, double> scores;
    for (std::size_t r = 0; r < docs.size(); ++r) {
        for (const auto& term : terms) {
            const double tf = static_cast<double>(std::count(docs[r].begin(), docs[r].end(), term));
            if (tf == 0) continue;
            const double dl = static_cast<double>(docs[r].size());
            scores[static_cast<std::int32_t>(r)] += idf[term] * tf * 2.5 / (tf + 1.5 * (0.25 + 0.75 * dl / average));
        }
    }
    return scores;
}

const std::vector<std::string> corpus = {
    "The quick brown fox jumps over the lazy dog",
    "A quick brown dog outpaces a quick red fox",
    "Lazy afternoons: the cat sleeps, the dog sleeps",
    "Foxes and dogs are not the same animal at all, said the fox",
    "nothing to see here",
    "QUICK quick Quick",
    "the the the the the the the",
    "Brown bread, brown rice and a brown fox",
};

TEST(bm25_test, scores_equal_the_reference_formula) {
    memory_postings postings;
    postings.add({corpus.begin(), corpus.end()});
    for (const std::string query : {"quick fox", "the dog", "brown brown fox", "lazy cat sleeps", "the",
                                    "missing words", "Fox, DOG and the cat"}) {
        const auto expected = reference_scores(corpus, query);
        const auto scores = bm25_score_now(postings.records(query), -1);
        ASSERT_EQ(scores.size(), expected.size()) << query;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            const auto& [row, score] = scores[i];
            ASSERT_TRUE(expected.count(row)) << query << " row " << row;
            EXPECT_NEAR(score, expected.at(row), 1e-4 * (1 + std::abs(expected.at(row)))) << query << " row " << row;
            if (i > 0) {
                EXPECT_GE(scores[i - 1].second, score) << query;
            }
        }
    }
}

TEST(bm25_test, idf_floor_and_posting_formula) {
    EXPECT_NEAR(bm25_idf(10, 1), 1.8458267F, 1e-6);
    EXPECT_NEAR(bm25_idf(10, 10), -3.0445225F, 1e-6);
    EXPECT_NEAR(bm25_idf(10, 0), std::log(21.0F), 1e-6);
    // Terms in 1 and in 10 of 10 rows: the negative one becomes a quarter of the mean idf.
    std::vector<term_record> records(2);
    records[0].term = "rare";
    records[0].rows = {3};
    records[1].term = "common";
    records[1].rows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (auto& r : records) r.document_count = 10;
    const auto idf = bm25_idf_table(records);
    EXPECT_NEAR(idf.at("rare"), 1.8458267F, 1e-6);
    EXPECT_NEAR(idf.at("common"), -0.1498370F, 1e-6);
    // N = 3, terms in 1 and 2 rows: the floor is 0.
    records[0].document_count = records[1].document_count = 3;
    records[1].rows = {0, 1};
    EXPECT_NEAR(bm25_idf_table(records).at("common"), 0.0F, 1e-6);
    // tf 2, dl 3, avgdl 3, idf 1.
    EXPECT_NEAR(bm25_score_term(1.0F, 3.0F, {4}, {2}, {3})[0].second, 5.0F / 3.5F, 1e-6);
    // An average length of 0 gives finite scores.
    EXPECT_FALSE(std::isnan(bm25_score_term(1.0F, 0.0F, {4}, {2}, {3})[0].second));
}

TEST(bm25_test, repeated_words_count_once) {
    memory_postings postings;
    postings.add({corpus.begin(), corpus.end()});
    EXPECT_EQ(bm25_score_now(postings.records("the Cat cat"), -1), bm25_score_now(postings.records("the cat"), -1));
}

TEST(bm25_test, order_and_limit) {
    const row_scores scores = {{7, 2.0F}, {4, 3.5F}, {9, 1.0F}, {2, 2.0F}, {5, NAN}};
    const std::vector<std::pair<std::int64_t, std::vector<std::int32_t>>> table = {
        {-1, {4, 2, 7, 9, 5}}, {10, {4, 2, 7, 9, 5}}, {5, {4, 2, 7, 9, 5}}, {2, {4, 2}}, {0, {}}};
    for (const auto& [k, rows] : table) {
        row_scores ordered = scores;
        bm25_order(ordered, k);
        std::vector<std::int32_t> got;
        for (const auto& [row, score] : ordered) got.push_back(row);
        EXPECT_EQ(got, rows) << k;
    }
    // A limit beyond 32 bits is no limit, not a truncated one.
    row_scores ordered = scores;
    bm25_order(ordered, std::int64_t(1) << 32);
    EXPECT_EQ(ordered.size(), scores.size());
}

TEST(bm25_test, row_sums_merge_in_row_order) {
    EXPECT_EQ(bm25_row_sums({{{1, 1.0F}, {5, 2.0F}}, {{0, 0.5F}, {5, 0.25F}, {9, 1.0F}}}),
              (row_scores{{0, 0.5F}, {1, 1.0F}, {5, 2.25F}, {9, 1.0F}}));
    EXPECT_TRUE(bm25_row_sums({}).empty());
}

TEST(bm25_test, null_and_empty_texts_and_queries_without_words) {
    memory_postings postings;
    postings.add({std::string("red fox"), std::nullopt, std::string(""), std::string("red")});
    EXPECT_EQ(postings.row_count(), 4);
    EXPECT_EQ(postings.record("red").rows, (std::vector<std::int32_t>{0, 3}));
    EXPECT_FLOAT_EQ(postings.record("red").average_length, 0.75F);
    EXPECT_TRUE(bm25_score_now(postings.records(" ?! "), 10).empty());
    EXPECT_TRUE(postings.rows_with_all_words("").empty());
    EXPECT_TRUE(postings.rows_with_all_words("...").empty());
    EXPECT_EQ(postings.rows_with_all_words("RED"), (std::vector<std::int32_t>{0, 3}));
    EXPECT_EQ(postings.rows_with_all_words("fox red"), (std::vector<std::int32_t>{0}));
    EXPECT_TRUE(postings.rows_with_all_words("red wolf").empty());
}

TEST(bm25_test, text_and_in_list_searches_match_a_scan) {
    memory_postings postings;
    const std::vector<std::optional<std::string>> texts = {std::string("Red fox"), std::nullopt,
                                                           std::string("red wolf"), std::string("Blue FOX"),
                                                           std::string("")};
    postings.add(texts);
    // The scan: a row matches a value when it holds the value's first word.
    const auto scan = [&](const std::vector<std::string>& values) {
        std::vector<std::int32_t> rows;
        for (std::size_t r = 0; r < texts.size(); ++r) {
            const auto words = texts[r] ? tokenize(*texts[r]) : std::vector<std::string>{};
            for (const auto& value : values) {
                const auto first = tokenize(value);
                if (!first.empty() && std::count(words.begin(), words.end(), first.front()) > 0) {
                    rows.push_back(static_cast<std::int32_t>(r));
                    break;
                }
            }
        }
        return rows;
    };
    const std::vector<std::vector<std::string>> table = {
        {"RED"}, {"fox", "Red"}, {"fox", "fox"}, {"", "!!"}, {}, {"wolf pack", "blue"}, {"green"}};
    for (const auto& values : table) {
        EXPECT_EQ(postings.rows_with_any_text(values), scan(values));
    }
    EXPECT_EQ(postings.rows_with_text("Quick red fox"), (std::vector<std::int32_t>{}));
    EXPECT_EQ(postings.rows_with_text("FOX hunt"), (std::vector<std::int32_t>{0, 3}));
    EXPECT_TRUE(postings.rows_with_text("  ").empty());
}

TEST(bm25_test, background_scoring_equals_direct_scoring) {
    memory_postings postings;
    postings.add({corpus.begin(), corpus.end()});
    for (const std::string query : {"quick brown fox", "", "the dog sleeps"}) {
        EXPECT_EQ(text_test::wait(bm25_score(postings.records(query), 3)), bm25_score_now(postings.records(query), 3))
            << query;
    }
}

}  // namespace
