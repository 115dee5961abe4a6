// The index attached to one column: the blocks attached so far (each covers a run of the column's
// rows and shares the payload of the log operation that made it), the block build the data
// container drives after a commit, and the searches the planner asks of it. The clustered, matrix
// and inverted indexes derive from it; the data container makes them and records their blocks.
#pragma once

#include "index/holder/indexed_column.hpp"
#include "log/ops/indexed_block_ops.hpp"
#include "runtime/async/promise.hpp"
#include "views/index_holder.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velari::impl {

using block_range_t = add_indexed_block_base::block_range_t;

// The operations of a build, in range order. A move-only record rather than a bare vector, so
// that promise chains see that it cannot be copied.
struct block_op_list {
    std::vector<std::unique_ptr<add_indexed_block_base>> operations;

    block_op_list() = default;
    block_op_list(block_op_list&&) noexcept = default;
    block_op_list& operator=(block_op_list&&) noexcept = default;
    block_op_list(const block_op_list&) = delete;
    block_op_list& operator=(const block_op_list&) = delete;
};

// The column is gone or a search needs a part of it that it cannot give.
struct index_holder_exception : base::exception {
    using base::exception::exception;
};

// One attached block.
struct index_block {
    // Row ids of the block's rows in block order: block row i is row id rows[i].
    qen::index_mapping_t<unsigned long long> rows;
    // The payload of the operation that made the block, shared with it; its type is the holder's.
    std::shared_ptr<const void> payload;
    // Unique among all blocks attached in this process: caches of block data key on it, so a
    // block replaced by another with the same count is never served from a stale entry.
    std::uint64_t identity = 0;
};

using block_list = std::vector<index_block>;

class index_holder : public velari_core::index_holder, public std::enable_shared_from_this<index_holder> {
public:
    explicit index_holder(std::weak_ptr<indexed_column> column) : column_(std::move(column)) {}

    // Drop every block.
    void clear() override;

    // Rows a planned block should hold.
    virtual std::uint64_t rows_per_block() const = 0;
    // Whether the container should plan only blocks of exactly rows_per_block rows.
    virtual bool uniform_blocks() const { return true; }
    // Build one block of the rows of `range` (`rows`: their values, one element per row); the
    // promise holds the block's operation, not yet attached.
    virtual async::promise<std::unique_ptr<add_indexed_block_base>> build_block(const block_range_t& range,
                                                                                nd::array rows) = 0;

    // Build the blocks of the ranges one after another, in order; the list holds their operations
    // in range order. The first failure fails the whole build.
    async::promise<block_op_list> build_blocks(std::vector<block_range_t>&& ranges);
    // Attach the blocks of built operations (empty entries skipped) and hand the list on
    // unchanged. A failure while attaching keeps the blocks attached before it.
    block_op_list attach_built_blocks(block_op_list operations);
    // Attach the block of one operation, from a build or from the log: its rows are resolved
    // through the column. An operation whose rows were compacted away is logged and skipped
    // (false). Throws index_holder_exception for an operation of another index kind.
    bool attach(const add_indexed_block_base& operation);
    // Attach a block with known rows.
    void attach_block(qen::index_mapping_t<unsigned long long> rows, const add_indexed_block_base& operation);

    // One past the position of the last covered row, never beyond the column's row count; 0
    // without blocks. A deleted last row counts as covered up to where it stood.
    std::uint64_t covered_row_end() const;

    // The blocks now attached. The list is replaced as a whole on every change, so a reader
    // keeps a consistent list however long it holds it. Thread-safe.
    std::shared_ptr<const block_list> blocks() const;
    std::size_t block_count() const { return blocks()->size(); }

    // The column; throws index_holder_exception "The indexed column no longer exists" when gone.
    std::shared_ptr<indexed_column> column() const;

protected:
    // The payload of an operation of this holder's kind; throws index_holder_exception for
    // another kind.
    virtual std::shared_ptr<const void> block_payload(const add_indexed_block_base& operation) const = 0;

private:
    std::weak_ptr<indexed_column> column_;
    mutable std::mutex blocks_mutex_;
    std::shared_ptr<const block_list> blocks_ = std::make_shared<const block_list>();
};

}  // namespace velari::impl
