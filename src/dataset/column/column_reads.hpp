// The asynchronous reads shared by column views and writable columns: rows of one block from its
// data files with rewritten rows merged in, ranges of positions walked run by run, single rows.
#pragma once

#include "dataset/column/column_view.hpp"
#include "runtime/async/promise.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace velari::impl {

enum class read_kind : std::uint8_t { values, shapes, bytes };

// The array of no rows: a list of no arrays (one dimension, uint8).
nd::array empty_list_array();
// The pieces joined along the first axis, in order (an empty list gives an empty vector's
// stack, a null array).
async::promise<nd::array> stack_pieces(std::vector<async::promise<nd::array>> pieces);
// One sample of a data file, opened through the container's reader cache.
async::promise<nd::array> request_file_row(const std::shared_ptr<data_container_base>& parent,
                                           const velari_core::datafile& file, std::uint32_t index, read_kind kind);
// Rows [first, end) of the data file.
async::promise<nd::array> request_file_range(const std::shared_ptr<data_container_base>& parent,
                                             const velari_core::datafile& file, std::uint32_t first, std::uint32_t end,
                                             read_kind kind);
// Rows [first, end) of block `block_id` as stored: the block's files, rows of a rewritten value
// taken from the file that holds it, rows without stored data as None.
async::promise<nd::array> request_block_run(velari::column_view& view,
                                            const std::shared_ptr<data_container_base>& parent,
                                            std::uint32_t block_id, std::uint32_t first, std::uint32_t end,
                                            read_kind kind);
// Positions [first, end) of the view (bounds normalised against rows + 1, reversed bounds swapped).
async::promise<nd::array> request_column_range(velari::column_view& view, std::int64_t first, std::int64_t end,
                                               read_kind kind);

// What readers get for held (stored-form) values, one sample or a batch along the first axis:
// the column type's output conversion, links read through the container's reader of linked data.
async::promise<nd::array> decode_held(const velari::column_view& view,
                                      const std::shared_ptr<data_container_base>& parent, nd::array values,
                                      bool batch);

// The end of the registered rows of the container's current block (0 when none).
std::uint32_t current_block_end(const data_container_base& parent);

}  // namespace velari::impl
