// Array files: one array on local disk as a version word, a flag byte, a shape record and an
// element record (dtype, count, raw little-endian elements). Version 2 is written, versions 1 and
// 2 are read, by streaming into a dense array or by mapping the file in place. A record-list file
// holds one length-prefixed text record per row and is read mapped. Rows are changed by rewriting
// the file into a new temporary file that replaces the old one in one rename.
#pragma once

#include "nd/array.hpp"

#include <iosfwd>
#include <string>
#include <vector>

namespace nd {

// Writes a version 2 array file: the header at construction, then rows through write().
// Elements are stored in the writer's dtype (rows of another dtype are converted).
class array_stream_writer {
public:
    array_stream_writer(std::ostream& stream, qen::shape shape, nd::dtype element_dtype, bool dynamic);

    // Append the elements of a whole array of the writer's shape, or a run of its rows.
    void write(const array& a);
    // Check that exactly as many elements were written as the header announces.
    void finish() const;

private:
    void write_elements_(const array& a);

    std::ostream& stream_;
    qen::shape shape_;
    std::int64_t written_ = 0;
    std::int64_t total_ = 0;
    nd::dtype element_dtype_;
    bool dynamic_;
};

// Write a shape as a typed vector: the byte 8, the dimension count, the int64 extents.
void array_stream_write_shape(std::ostream& stream, const qen::shape& shape);

// Read the array at the stream's position into a dense array. Truncated or inconsistent input
// fails with nd::exception before anything is allocated for it.
array array_stream_read(std::istream& stream);

// Load the array stored at path: streamed into a dense array, or mapped (dynamic: a record list
// of texts) and viewed in place.
array array_file_load(const std::string& path, bool map, bool dynamic = false);

// Append the rows of a to the rows of the file.
void array_file_update(const std::string& path, const array& a);
// Remove the rows at the indices.
void array_file_remove_rows(const std::string& path, std::vector<std::int64_t> indices);
// Replace the rows at the indices (ascending) with the rows of values, in order.
void array_file_set_rows(const std::string& path, const array& values, std::vector<std::int64_t> indices);

}  // namespace nd
