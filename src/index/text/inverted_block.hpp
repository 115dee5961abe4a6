// The files of one inverted block and the rules for writing and reading them. A block holds one
// document-length file (one int32 array: the token count of every row, by doc id) and term
// ranges of about 10·sqrt(rows) terms (at least 1,000), each with a token file (its terms in
// byte order, one string sample per term), a doc-ids file and a term-frequency file (one int32
// array per term, aligned with the tokens). Every file is an uncompressed chunk data file of the
// dataset. Everything read back from storage is checked against the block before use.
#pragma once

#include "format/datafile/datafile.hpp"
#include "index/holder/index_files.hpp"
#include "index/text/term_map.hpp"
#include "log/ops/dataset.hpp"
#include "log/ops/indexed_block_ops.hpp"
#include "runtime/qen/index_mapping.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {
class reader;
class writer;
}  // namespace storage

namespace velari {

// An index file whose contents contradict its block: "Index file '{}' is corrupted: {}".
struct index_file_corrupted : exception {
    index_file_corrupted(std::string_view path, std::string_view what)
        : exception("Index file '{}' is corrupted: {}", path, what) {}
};

}  // namespace velari

namespace velari::impl {

using inverted_hmaps_t = add_inverted_block_op::inverted_hmaps_t;
using inverted_data_t = add_inverted_block_op::inverted_data_t;

// Writes one index file from its samples and their type (the holder binds the dataset's storage).
using index_file_writer =
    std::function<async::promise<velari_core::datafile>(std::vector<nd::array> samples, const nd::type& type)>;
// Reads one index file whole: its samples along the first axis.
using index_file_reader = std::function<async::promise<nd::array>(const velari_core::datafile& file)>;

// Terms per range for a block of `rows` rows: floor(10·sqrt(rows)), at least 1,000.
std::int32_t terms_per_range(std::uint32_t rows);

// Write the files of a block from its term maps and return its record; null (nothing written)
// when the block has no term. All files are written at once.
async::promise<std::shared_ptr<const inverted_hmaps_t>> write_inverted_block_files(
    std::shared_ptr<build_hashmap_result> maps, index_file_writer write);

// The range of `block` that can hold `term`, or none when the term lies outside the block's
// tokens or between two ranges.
std::optional<std::size_t> find_term_range(const inverted_hmaps_t& block, std::string_view term);

// The position of `term` among the sorted string samples of a token file, or their count when it
// is not there; a binary search that reads O(log n) samples. A null sample met on the way throws
// nd::invalid_operation "Null array".
std::int64_t find_term_position(const nd::array& tokens, std::string_view term);

// Sample `index` of a doc-ids or term-frequency file as int32 values; `path` names the file in
// index_file_corrupted when the sample is missing or not a one-dimensional int32 array.
std::vector<std::int32_t> read_int32_sample(const nd::array& samples, std::int64_t index, std::string_view path);

// The postings of the term at `position` of one range of a block, checked against the block:
// doc ids strictly ascending inside [0, rows), frequencies at least 1 and aligned with the doc
// ids, one document length per row. Throws index_file_corrupted naming the file otherwise.
// Returns nothing when `position` is the token count (the term is absent).
struct block_postings {
    std::vector<std::int32_t> doc_ids;
    std::vector<std::int32_t> frequencies;
};
std::optional<block_postings> read_block_postings(const inverted_data_t& range, std::int64_t position,
                                                  std::int64_t token_count, const nd::array& doc_ids,
                                                  const nd::array* frequencies, std::uint64_t block_rows);

// The document lengths of a block, read in place from the document-length file's sample.
class document_lengths {
public:
    std::size_t size() const noexcept { return size_; }
    // The length of doc id `d` (below size()); a negative stored length throws index_file_corrupted.
    std::int32_t operator[](std::size_t d) const;

private:
    friend document_lengths read_document_lengths(const inverted_hmaps_t&, const nd::array&, std::uint64_t);
    nd::array sample_;
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::string path_;
};

// The document lengths of a block of `block_rows` rows, checked to hold one int32 length per row.
document_lengths read_document_lengths(const inverted_hmaps_t& block, const nd::array& samples,
                                       std::uint64_t block_rows);

}  // namespace velari::impl
