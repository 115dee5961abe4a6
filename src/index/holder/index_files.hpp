// Index data files: the samples an index block stores, written as one uncompressed data file of
// the column's storage, and read back whole.
#pragma once

#include "format/datafile/datafile.hpp"
#include "format/types/datafile_format.hpp"
#include "index/holder/indexed_column.hpp"

namespace velari::impl {

// The storage format of every index file: no compression, at most 8,000,000 bytes per chunk.
velari_core::datafile_format index_file_format();

// Write the samples (first axis) as one new data file over `writer` and return its record: a
// second-version file when neither compression of `format` is set, else a first-version one. A
// format without the chunk kind throws std::bad_variant_access.
async::promise<velari_core::datafile> write_index_datafile(std::shared_ptr<storage::writer> writer,
                                                           std::shared_ptr<storage::reader> reader,
                                                           const nd::array& samples,
                                                           const velari_core::datafile_format& format,
                                                           const nd::type& type);

// Write the samples (first axis) as one data file of the column, declared with `type`.
async::promise<velari_core::datafile> write_index_file(const indexed_column& column, const nd::array& samples,
                                                       const nd::type& type);

// Every sample of the file as one array along its first axis; the reader is kept until it
// delivers.
async::promise<nd::array> read_index_file(const velari_core::datafile& file, std::shared_ptr<storage::reader> storage);

}  // namespace velari::impl
