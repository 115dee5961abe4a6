// The inverted index of a text column, for every text index kind (inverted_index, bm25 and
// exact_text): blocks of up to about 2,000,000 rows written as inverted block files, searched
// for ORDER BY BM25_SIMILARITY and for equality and IN predicates, with the rows appended since
// the last block build read and tokenised at search time. The readers of the blocks' files stay
// open in a cache bounded by an eighth of the free memory at creation.
#pragma once

#include "index/holder/index_holder.hpp"
#include "index/text/text_search.hpp"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace velari::impl {

// Open data-file readers by path, least recently used first; readers nobody else holds are
// evicted once their estimated bytes pass the budget. Thread-safe.
class index_reader_cache {
public:
    explicit index_reader_cache(std::uint64_t budget) : budget_(budget) {}

    // The reader of `file`, opened over `storage` unless cached.
    std::shared_ptr<velari_core::datafile_reader> open(const velari_core::datafile& file,
                                                       const std::shared_ptr<storage::reader>& storage);

    std::uint64_t budget() const noexcept { return budget_; }
    std::size_t size() const;
    std::uint64_t opened() const;

private:
    struct entry {
        std::shared_ptr<velari_core::datafile_reader> reader;
        std::list<std::string>::iterator recency;
        std::uint64_t bytes = 0;
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, entry> entries_;
    std::list<std::string> recency_;
    std::uint64_t budget_;
    std::uint64_t used_ = 0;
    std::uint64_t opened_ = 0;
};

// Reads whole index files through `cache`, opening readers over `storage`; a reader stays held,
// so not evicted, until its samples have arrived.
index_file_reader cached_file_reader(std::shared_ptr<index_reader_cache> cache, std::shared_ptr<storage::reader> storage);

class inverted_index_holder final : public index_holder {
public:
    static constexpr std::uint64_t block_rows = 2'000'000;

    inverted_index_holder(std::weak_ptr<indexed_column> column, text_index_kind kind);

    // The three text index kinds, whatever this holder's own kind.
    std::vector<velari_core::index_type> index_types() const override;
    // BM25_SIMILARITY over a column, descending, once a block exists.
    bool can_serve(const velari_core::order_request& request) const override;
    bool can_search_text() const override { return block_count() > 0; }
    bool can_search_texts() const override { return block_count() > 0; }
    // One ranked result per query text of the request.
    async::promise<std::vector<velari_core::query_result>> search(
        const velari_core::order_request& request, const velari_core::references_map& references,
        const qen::index_mapping_t<long long>& filter) override;
    // The rows holding the text's term (its first word; the whole text under exact_text), at
    // most `limit` of them when it is positive.
    async::promise<std::vector<velari_core::query_result>> search_text(const std::string& text,
                                                                       std::int64_t limit) override;
    // The rows holding the term of any of the texts, each once and ascending, as a scan of
    // `column IN (texts)` gives them; at most `limit` when it is positive.
    async::promise<std::vector<velari_core::query_result>> search_texts(const std::vector<std::string>& texts,
                                                                        std::int64_t limit) override;
    std::uint64_t rows_per_block() const override { return block_rows; }
    // The rows left over are always indexed, in blocks planned around the target.
    bool uniform_blocks() const override { return false; }
    // Tokenise the rows in parallel and write the block's files; the operation is null when the
    // rows hold no term (nothing is written then).
    async::promise<std::unique_ptr<add_indexed_block_base>> build_block(const block_range_t& range,
                                                                        nd::array rows) override;

    // The BM25 ranking of given query texts: the best k rows of each (all for a negative k)
    // among the filter's positions (the empty mapping admits every row).
    async::promise<std::vector<velari_core::query_result>> search_words(const std::vector<std::string>& texts,
                                                                        std::int64_t k,
                                                                        const qen::index_mapping_t<long long>& filter);

    text_index_kind kind() const noexcept { return kind_; }
    const index_reader_cache& readers() const noexcept { return *readers_; }

protected:
    std::shared_ptr<const void> block_payload(const add_indexed_block_base& operation) const override;

private:
    // What a search reads of the column, taken now.
    std::shared_ptr<const inverted_search_source> source_() const;

    text_index_kind kind_;
    std::shared_ptr<index_reader_cache> readers_;
};

}  // namespace velari::impl
