// The searches of the inverted text index over its blocks and the rows no block covers yet: the
// rows holding a text (WHERE column = text), the rows holding any text of a group (WHERE column
// IN (...)), and BM25 ranking (ORDER BY BM25_SIMILARITY). Each call starts every file read and
// task at once and returns a promise; file reads go through the source's reader, CPU work runs
// on the background queue, continuations on the main queue. Results name current row positions
// and never a deleted row.
#pragma once

#include "index/text/bm25.hpp"
#include "index/text/inverted_block.hpp"
#include "views/index_holder.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velari::impl {

// One block of the index: the row id of every doc id, and the block's record.
struct inverted_block_entry {
    qen::index_mapping_t<unsigned long long> rows;
    std::shared_ptr<const inverted_hmaps_t> record;
};

// What a search reads of the indexed column, taken once when the search starts.
struct inverted_search_source {
    std::vector<inverted_block_entry> blocks;
    index_file_reader read_file;
    // The current position of a row id; none when the row was deleted.
    std::function<std::optional<std::int64_t>(std::uint64_t)> position_of;
    std::int64_t covered = 0;    // rows [0, covered) lie in blocks
    std::int64_t row_count = 0;  // rows [covered, row_count) are read and tokenised per search
    // The texts of rows [covered, row_count), along the first axis.
    std::function<async::promise<nd::array>()> unindexed_texts;
    text_index_kind kind = velari_core::text_index_type::inverted_index;
};

// Rows a search may return: null for every row, else ascending positions without repeats.
using row_filter = std::shared_ptr<const std::vector<std::int64_t>>;
// The filter of a mapping of positions; the empty mapping lets every row through.
row_filter make_row_filter(const qen::index_mapping_t<long long>& filter);

// The term a query text searches: the whole text under exact_text, else its first word; none for
// a text without words, which matches no row.
std::optional<std::string> search_term(const std::string& text, text_index_kind kind);

// One result per query text: the rows holding its term, blocks in order, then the unindexed
// rows, ascending within each; null scores.
async::promise<std::vector<velari_core::query_result>> search_text(std::shared_ptr<const inverted_search_source> source,
                                                                   const std::vector<std::string>& texts);

// One result per group: the rows holding the term of any of its texts (formed as search_text
// forms it), indexed and unindexed, each row once and ascending, as a scan would give them.
async::promise<std::vector<velari_core::query_result>> search_texts(
    std::shared_ptr<const inverted_search_source> source, const std::vector<std::vector<std::string>>& groups);

// The record of `term` over the blocks: its postings at current positions (deleted and filtered
// rows dropped), every block's rows counted in the document count and the plain mean of the
// blocks' average lengths as the average.
async::promise<term_record> block_term_postings(std::shared_ptr<const inverted_search_source> source,
                                                const std::string& term, row_filter filter);
// The record of `term` over the unindexed rows [covered, row_count), from their term maps.
term_record unindexed_term_postings(const build_hashmap_result& maps, const std::string& term, std::int64_t covered,
                                    std::int64_t row_count, const row_filter& filter);
// The blocks' record followed by the unindexed rows' one; the average is the mean of the two.
term_record merge_term_postings(term_record blocks, term_record unindexed);

// One result per query text: the best `k` rows by BM25 (all for a negative k), scores
// descending, with their float32 scores.
async::promise<std::vector<velari_core::query_result>> bm25_search(std::shared_ptr<const inverted_search_source> source,
                                                                   const std::vector<std::string>& texts,
                                                                   std::int64_t k, row_filter filter);

// The ranked rows as a result: float32 scores and a list of positions (the empty mapping for
// no row).
velari_core::query_result bm25_make_result(const row_scores& ranked);

}  // namespace velari::impl
