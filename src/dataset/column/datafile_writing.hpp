// Cutting held values into chunk data files: the boundaries follow the column's chunk strategy
// (rows per file, or a byte budget over an estimate from up to 100 randomly drawn values); one
// writer of the version the compressions call for writes every file of a call.
#pragma once

#include "format/datafile/datafile.hpp"
#include "format/types/datafile_format.hpp"
#include "nd/types/type.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace velari::impl {

// Where data files go: the storage writer, and the reader that checks what was stored.
struct storage_context {
    std::shared_ptr<storage::writer> writer;
    std::shared_ptr<storage::reader> reader;
};

// One written file: its row count and the promise of its record.
struct pending_datafile {
    std::int64_t rows = 0;
    async::promise<velari_core::datafile> file;
};

// File boundaries 0 = b0 < b1 < ... < bk = n for the values [first, end) of `values`; none for
// no values.
std::vector<std::uint64_t> split_values(const std::deque<nd::array>& values, std::size_t first,
                                        const velari_core::chunk_strategy& strategy);
std::vector<std::uint64_t> split_values(const std::vector<nd::array>& values,
                                        const velari_core::chunk_strategy& strategy);
// Boundaries every `rows` values over n values.
std::vector<std::uint64_t> split_every(std::uint64_t rows, std::uint64_t n);

// The file boundaries (relative to `first`) of writing the values [first, end); a partial plan
// holds back the last file of the split (all values go out when the split is a single file of
// 1,000,000 values or more). Empty when nothing is to be written.
std::vector<std::uint64_t> plan_data_files(const std::deque<nd::array>& values, std::size_t first,
                                           const velari_core::chunk_strategy& strategy, bool partial);
// Write `values`, exactly the rows [0, bounds.back()) of a plan, one data file per pair of
// boundaries. Only issues the writes; failures arrive through each file's promise.
std::vector<pending_datafile> write_planned_files(std::vector<nd::array> values,
                                                  const std::vector<std::uint64_t>& bounds,
                                                  const storage_context& context,
                                                  const velari_core::datafile_format& format, const nd::type& type);
// Write the values [first, end) as data files. A partial call holds back the last file of the
// split (all values go out when the split is a single file of 1,000,000 values or more). Only
// issues the writes; failures arrive through each file's promise.
std::vector<pending_datafile> write_data_files(const std::deque<nd::array>& values, std::size_t first,
                                               const storage_context& context,
                                               const velari_core::datafile_format& format, const nd::type& type,
                                               bool partial);
std::vector<pending_datafile> write_data_files(const std::vector<nd::array>& values, const storage_context& context,
                                               const velari_core::datafile_format& format, const nd::type& type,
                                               bool partial);
// Every value written (no file held back), the records joined in order.
async::promise<std::vector<velari_core::datafile>> write_data_files_joined(
    const std::vector<nd::array>& values, const storage_context& context, const velari_core::datafile_format& format,
    const nd::type& type);

}  // namespace velari::impl
