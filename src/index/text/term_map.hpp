// Term maps of text rows: for every distinct term, the rows that hold it with its frequency, and
// the token count of every row. The inverted block build writes them into index files, and the
// searches build them in memory over the rows no block covers yet; both go through
// `build_hashmap`, so terms, posting order and lengths are the same in both.
#pragma once

#include "format/types/index_type.hpp"
#include "nd/array.hpp"
#include "runtime/async/promise.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velari::impl {

using text_index_kind = velari_core::text_index_type::type;

struct posting {
    std::int32_t doc_id = 0;     // the row's position among the rows given to the build
    std::int32_t frequency = 0;  // occurrences of the term among the row's tokens, at least 1
    friend bool operator==(const posting&, const posting&) = default;
};

// Terms in byte-wise order (unsigned bytes, a proper prefix first), each with its postings in
// ascending doc id order.
using term_map = std::map<std::string, std::vector<posting>, std::less<>>;

struct build_hashmap_result {
    term_map terms;
    std::vector<std::int32_t> doc_lengths;  // token count of every row, repeats included
    double avg_doc_length = 0;              // single-precision quotient; 0 without rows
    std::int64_t total_doc_length = 0;
};

// The terms of one text: the whole text unchanged under exact_text, else its word tokens.
std::vector<std::string> text_terms(std::string_view text, text_index_kind kind);

// The text bytes of row `i` of `rows`; a null row reads as the empty text.
std::string_view row_text(const nd::array& rows, std::int64_t i, nd::array& keep);

// Count the sorted terms of the row `doc_id` into `terms`: one posting per distinct term.
void add_row_postings(term_map& terms, std::int32_t doc_id, std::vector<std::string> row_terms);

// Build the term maps of `rows` (text values along the first axis) in chunks, one per worker of
// the background queue (on the calling thread without one); a null row counts as an empty text.
async::promise<std::shared_ptr<build_hashmap_result>> build_hashmap(nd::array rows, text_index_kind kind);

}  // namespace velari::impl
