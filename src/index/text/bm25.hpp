// BM25 ranking of rows for one query text: per-term inverse document frequencies with a floor
// for negative values, per-posting scores (k1 = 1.5, b = 0.75), row sums over the terms and the
// ordering with a limit. Also an in-memory posting store that answers BM25 and word queries,
// the reference the index blocks are checked against.
#pragma once

#include "index/text/term_map.hpp"
#include "runtime/async/promise.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velari::impl {

// The postings of one query word and the corpus statistics.
struct term_record {
    std::string term;
    std::vector<std::int32_t> rows;         // ascending
    std::vector<std::int32_t> frequencies;  // aligned with rows
    std::vector<std::int32_t> lengths;      // token count of each row
    std::int32_t document_count = 0;
    float average_length = 0;
};

using row_scores = std::vector<std::pair<std::int32_t, float>>;

// ln((N - n + 0.5) / (n + 0.5) + 1e-10) rounded to float.
float bm25_idf(std::int32_t document_count, std::int32_t document_frequency);

// The idf of each distinct term; negative idfs become 0.25 x the mean idf of the query's terms.
std::map<std::string, float> bm25_idf_table(const std::vector<term_record>& records);

// Score every posting of one term: idf x tf x 2.5 / (tf + 1.5 x (0.25 + 0.75 x dl / avgdl)).
// An average length that is not positive counts as 1, so that no score is NaN.
row_scores bm25_score_term(float idf, float average_length, const std::vector<std::int32_t>& rows,
                           const std::vector<std::int32_t>& frequencies, const std::vector<std::int32_t>& lengths);

// Sum the term score lists (each ascending by row) per row, in term order; ascending by row.
row_scores bm25_row_sums(const std::vector<row_scores>& lists);

// Order by descending score (equal scores by ascending row, NaN last) and keep the best k; a
// negative k keeps every row.
void bm25_order(row_scores& scores, std::int64_t k);

// Score the records of one query text: repeated words count once. Scoring tasks run on the
// background queue when one is running, else on the calling thread.
async::promise<row_scores> bm25_score(std::vector<term_record> records, std::int64_t k);
row_scores bm25_score_now(std::vector<term_record> records, std::int64_t k);

// Word postings over texts held in memory (a null text counts as empty).
class memory_postings {
public:
    // Append rows at the end; they get the next row positions.
    void add(const std::vector<std::optional<std::string>>& texts);

    std::int32_t row_count() const noexcept { return static_cast<std::int32_t>(lengths_.size()); }
    // The record of one word (tokenised already) over every row.
    term_record record(const std::string& term) const;
    // The records of the words of `query`, in word order, repeats kept.
    std::vector<term_record> records(std::string_view query) const;
    // Rows holding every word of `query` in ascending order; none for a query without words.
    std::vector<std::int32_t> rows_with_all_words(std::string_view query) const;
    // Rows holding the first word of `text` (the text search term), ascending; none for a text
    // without words.
    std::vector<std::int32_t> rows_with_text(std::string_view text) const;
    // Rows matching any of `texts` as rows_with_text does, each row once, ascending.
    std::vector<std::int32_t> rows_with_any_text(const std::vector<std::string>& texts) const;

private:
    term_map postings_;
    std::vector<std::int32_t> lengths_;
    std::int64_t total_length_ = 0;
};

}  // namespace velari::impl
