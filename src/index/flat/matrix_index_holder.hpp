// The index of a column whose rows are matrices of embedding vectors. Each block stores per row a
// pooled summary (at most 32 mean vectors) and the sign codes of every vector, in data files named
// by the block's log operation. A MAXSIM ordering is answered in three stages of rising cost: the
// pooled summaries of every admitted row keep the best k x 100 rows, their sign codes the best
// k x 10, and exact late-interaction scores over the rows' full matrices the best k.
#pragma once

#include "index/holder/index_holder.hpp"
#include "log/ops/dataset.hpp"

#include <map>
#include <mutex>

namespace velari {

// A query of an embedding-matrix search that is not a matrix.
struct dimensions_missmatch : exception {
    dimensions_missmatch(std::int64_t expected, std::int64_t provided)
        : exception("dimensions of input for embedding matrix search should be {}, provided {}", expected, provided) {}
};

}  // namespace velari

namespace velari::impl {

// One block's data read back: per row its pooled vectors and its sign codes.
struct loaded_matrix_block {
    std::vector<std::vector<float>> pooled;
    std::vector<std::vector<std::uint8_t>> codes;
};

class embeddings_matrix_index_holder final : public index_holder {
public:
    static constexpr std::uint64_t block_rows = 2000;

    using index_holder::index_holder;

    std::vector<velari_core::index_type> index_types() const override;
    // "MAXSIM" over a column whose rows every block together covers.
    bool can_serve(const velari_core::order_request& request) const override;
    bool can_search_text() const override { return false; }
    bool can_search_texts() const override { return false; }
    // One result per query matrix, in query order. A query that is not a matrix throws
    // velari::dimensions_missmatch at once.
    async::promise<std::vector<velari_core::query_result>> search(
        const velari_core::order_request& request, const velari_core::references_map& references,
        const qen::index_mapping_t<long long>& filter) override;
    async::promise<std::vector<velari_core::query_result>> search_text(const std::string& text,
                                                                       std::int64_t limit) override;
    async::promise<std::vector<velari_core::query_result>> search_texts(const std::vector<std::string>& texts,
                                                                        std::int64_t limit) override;
    std::uint64_t rows_per_block() const override { return block_rows; }
    bool uniform_blocks() const override { return false; }
    // Pool and quantize every row and write both lists as data files. A block holding a None row
    // gives no operation (an empty pointer). Rows whose value count is not a multiple of 8 throw.
    async::promise<std::unique_ptr<add_indexed_block_base>> build_block(const block_range_t& range,
                                                                        nd::array rows) override;

    // The search behind `search`, for query matrices already taken from a request: the k best rows
    // of each among the filter's positions (the empty mapping admits every row).
    async::promise<std::vector<velari_core::query_result>> search_matrices(std::vector<nd::array> queries,
                                                                           std::int64_t k,
                                                                           const qen::index_mapping_t<long long>& filter);

protected:
    std::shared_ptr<const void> block_payload(const add_indexed_block_base& operation) const override;

private:
    async::promise<std::vector<std::shared_ptr<const loaded_matrix_block>>> load_blocks_(
        std::shared_ptr<const block_list> blocks);

    std::mutex cache_mutex_;
    std::map<std::uint64_t, std::shared_ptr<const loaded_matrix_block>> cache_;
};

// The pooled sample of a matrix of `rows` vectors of d values: the matrix itself below 32 rows,
// else the means of 32 runs of rows / 32 consecutive rows (the last rows % 32 take no part).
std::vector<float> pooled_sample(const float* matrix, std::size_t rows, std::size_t d);

}  // namespace velari::impl
