// What an index holder uses of the column it belongs to: the column's name, id and type, its row
// count, the data container's row-id map, its rows, and the storage its data files live in. The
// data container implements it for every column that carries an index; the index layer sits
// below the container and reaches the column only through this interface.
#pragma once

#include "format/types/type.hpp"
#include "log/ops/indexed_block_ops.hpp"
#include "log/ops/row_id_map.hpp"
#include "nd/array.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/index_mapping.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace storage {
class reader;
class writer;
}  // namespace storage

namespace velari::impl {

class indexed_column {
public:
    virtual ~indexed_column() = default;

    virtual std::string name() const = 0;
    // The column's id in the data container.
    virtual std::uint32_t column_id() const = 0;
    virtual velari_core::type column_type() const = 0;
    // The column's number of rows now.
    virtual std::int64_t row_count() const = 0;
    // The data container's map between row ids and current row positions. Read it only on the
    // main queue's worker (where the container changes it) or while nothing changes the dataset.
    virtual const row_id_map& row_ids() const = 0;

    // The values of the rows at positions [first, end), one element of the first axis per row.
    virtual async::promise<nd::array> request_range(std::int64_t first, std::int64_t end, int priority) = 0;
    // The values of the rows at the mapping's positions, in mapping order.
    virtual async::promise<nd::array> request_rows(const qen::index_mapping_t<long long>& rows, int priority) = 0;

    // The storage of the column's data files; index data files are written and read there.
    virtual std::shared_ptr<storage::reader> storage_reader() const = 0;
    virtual std::shared_ptr<storage::writer> storage_writer() const = 0;

    // The row ids a block operation covers, in block order; nullopt when the rows it names no
    // longer exist (compacted away). resolve_block_rows is the usual answer.
    virtual std::optional<qen::index_mapping_t<unsigned long long>> block_rows(
        const add_indexed_block_base::block_identity& block) const = 0;
};

// The rows of a block over the row-id map: a range {begin, size} covers the `size` present rows
// from row id `begin` on, in position order; a block id covers every present row of that block.
// nullopt when the map does not know the block of the first row, or fewer rows remain than the
// range names.
std::optional<qen::index_mapping_t<unsigned long long>> resolve_block_rows(
    const row_id_map& rows, const add_indexed_block_base::block_identity& block);

}  // namespace velari::impl
