// Index data files: the samples an index block stores, written as one uncompressed data file of
// the column's storage, and read back whole.
#pragma once

#include "format/datafile/datafile.hpp"
#include "index/holder/indexed_column.hpp"

namespace velari::impl {

// Write the samples (first axis) as one data file of the column, declared with `type`.
async::promise<velari_core::datafile> write_index_file(const indexed_column& column, const nd::array& samples,
                                                       const nd::type& type);

// Every sample of the file as one array along its first axis; the reader is kept until it
// delivers.
async::promise<nd::array> read_index_file(const velari_core::datafile& file, std::shared_ptr<storage::reader> storage);

}  // namespace velari::impl
