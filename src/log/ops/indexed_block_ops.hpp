// Index blocks recorded in the log: the data files of one indexed part of a column, for the
// flat (matrix), clustered and inverted indexes. A block covers a whole data block or a range of
// row ids.
#pragma once

#include "format/datafile/datafile.hpp"
#include "log/ops/operations.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace velari::impl {

class add_indexed_block_base : public add_indexed_block_op {
public:
    struct block_range_t {
        std::uint64_t begin = 0;  // row id of the first covered row
        std::uint64_t size = 0;
        friend bool operator==(const block_range_t&, const block_range_t&) = default;
    };
    using block_identity = std::variant<std::uint32_t, block_range_t>;

    add_indexed_block_base(std::uint32_t column_id, block_identity block) : column_id(column_id), block(block) {}

    std::uint32_t column_id;
    block_identity block;
};

// {"addMatrixBlock":{"columnId","pooledData","quantizedData","begin","size"}}
class add_matrix_block_op final : public add_indexed_block_base {
public:
    struct matrix_block_t {
        std::vector<velari_core::datafile> pooled_data;
        std::vector<velari_core::datafile> quantized_data;
    };
    add_matrix_block_op(std::uint32_t column_id, block_range_t range, std::shared_ptr<const matrix_block_t> payload)
        : add_indexed_block_base(column_id, range), payload(std::move(payload)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void accept(operation_applier& applier) const override;
    std::shared_ptr<const matrix_block_t> payload;
};

// {"addClusteredBlock":{"columnId","clusterData":[{"vectors","originalOffsets"}],"centersFile",
// "begin","size" | "blockId"}}
class add_clustered_block_op final : public add_indexed_block_base {
public:
    struct cluster_data_t {
        std::vector<velari_core::datafile> vectors;
        velari_core::datafile original_offsets;
    };
    struct clustered_block_t {
        velari_core::datafile centers_file{velari_core::datafile::data{}};
        std::vector<cluster_data_t> clusters;
    };
    add_clustered_block_op(std::uint32_t column_id, block_identity block,
                           std::shared_ptr<const clustered_block_t> payload)
        : add_indexed_block_base(column_id, block), payload(std::move(payload)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void accept(operation_applier& applier) const override;
    std::shared_ptr<const clustered_block_t> payload;
};

// {"addInvertedBlock":{"columnId","invertedIndexData":{"startToken","endToken",
// "documentLengthFile","avgDocLength","invertedIndexData":[segments]},"begin","size" | "blockId"}}
class add_inverted_block_op final : public add_indexed_block_base {
public:
    struct inverted_data_t {
        std::string start_token;
        std::string end_token;
        velari_core::datafile inverted_token_file;
        velari_core::datafile inverted_docids_file;
        velari_core::datafile inverted_term_frequency_file;
    };
    struct inverted_hmaps_t {
        std::string start_token;
        std::string end_token;
        velari_core::datafile document_length_file{velari_core::datafile::data{}};
        std::vector<inverted_data_t> segments;
        double average_document_length = 0;
    };
    add_inverted_block_op(std::uint32_t column_id, block_identity block, std::shared_ptr<const inverted_hmaps_t> payload)
        : add_indexed_block_base(column_id, block), payload(std::move(payload)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void accept(operation_applier& applier) const override;
    std::shared_ptr<const inverted_hmaps_t> payload;
};

}  // namespace velari::impl
