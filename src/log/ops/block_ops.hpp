// Operations that attach stored data files to a column: a whole block, or new values for some
// rows. Data-file paths read from the log must stay inside the dataset's root.
#pragma once

#include "format/datafile/datafile.hpp"
#include "log/ops/column_ranges.hpp"
#include "log/ops/dataset.hpp"
#include "log/ops/operations.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace velari {

// "Invalid data file path '<path>'": a path that would leave the dataset's root.
struct invalid_datafile_path_exception : exception {
    explicit invalid_datafile_path_exception(std::string_view path)
        : exception("Invalid data file path '{}'", path) {}
};

}  // namespace velari

namespace velari::impl {

// The record's JSON object, and back. Reading refuses absolute paths, ".." segments, backslashes
// and control characters (invalid_datafile_path_exception); the empty path of a placeholder
// record is valid.
qen::json datafile_to_json(const velari_core::datafile& file);
velari_core::datafile datafile_from_json(const qen::const_json& value);

// {"addBlock":{"files","columnId","blockId"}}. The row count is not written: read back, it is
// the sum of the files' sample counts; made by the writer of the block, it is 0.
class add_block_op final : public data_container_operation {
public:
    add_block_op(std::vector<velari_core::datafile> files, std::uint32_t column_id, std::uint32_t block_id,
                 std::int64_t row_count = 0)
        : files(std::move(files)), row_count(row_count), column_id(column_id), block_id(block_id) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void accept(operation_applier& applier) const override;

    std::vector<velari_core::datafile> files;
    std::int64_t row_count;
    std::uint32_t column_id;
    std::uint32_t block_id;
};

// {"updateData":{"datafile","rowIds","columnId"}}: the k-th row id, ascending, takes sample k.
// Also reads the flat form of earlier writers, where the object itself is the data file.
class update_data_op final : public data_container_operation {
public:
    static const std::string op_name;

    update_data_op(velari_core::datafile datafile, column_ranges row_ids, std::uint32_t column_id)
        : datafile(std::move(datafile)), row_ids(std::move(row_ids)), column_id(column_id) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void accept(operation_applier& applier) const override;

    velari_core::datafile datafile;
    column_ranges row_ids;
    std::uint32_t column_id;
};

}  // namespace velari::impl
