// Packed array bytes: one array of any dtype and shape as one byte vector, as chunk data files and
// the operation log store it, and read back in place. Version 1 layout: a preamble (version,
// dynamic flag, dtype; for objects a columnar flag and count), then a static body (shape record
// and data) or a dynamic body (shape, flag and offset tables, then the sub-arrays). Dictionaries
// are stored as JSON texts or, when all share one key set and dtypes, column by column.
#pragma once

#include "nd/array.hpp"
#include "runtime/base/buffer.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nd {

// What the writer wrote, kept by callers next to the bytes.
struct header_info {
    qen::shape shape;
    std::uint64_t data_offset = 0;
    bool evaluated = false;
    bool columnar = false;
};

// The parsed tables of a dynamic body.
struct array_header {
    std::vector<std::pair<std::string, nd::dtype>> keys;  // columnar object bodies only
    std::vector<qen::shape> shapes;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint64_t> offsets;
    std::uint64_t data_offset = 0;  // start of the data area, from the start of the body
    std::uint64_t count = 0;
    nd::dtype dtype = nd::dtype::unknown;
    bool dynamic = false;
    bool columnar = false;

    // Parse a body (keys first when dtype is object); every count, length and offset is checked
    // against the bytes, failing with nd::exception.
    void parse(byte_span body);
    // Parse the tables alone, for readers that hold the bytes up to the data area only: the
    // offsets must lie within data_length, the length of the data area.
    void parse_tables(byte_span tables, std::uint64_t data_length);
    // Sub-array i built from its own bytes, [offsets[i], offsets[i + 1]) of the data area, read as
    // element_dtype; bytes of another length fail with nd::exception.
    array make_element(base::read_buffer bytes, std::size_t i, nd::dtype element_dtype) const;

private:
    void parse_(byte_span body, std::optional<std::uint64_t> data_length);
};

// Append the encoding of a to bytes (which should be empty). columnar asks for the column-wise
// form of dictionary arrays; it is used when the dictionaries share one key set and one dtype per
// key, and the per-dictionary texts are written otherwise.
header_info array_serialize(const array& a, std::vector<std::uint8_t>& bytes, bool columnar);

// Read packed bytes; numeric data is viewed in place and keeps the buffer's owner alive.
// Damaged bytes fail with nd::exception.
array array_deserialize(base::read_buffer bytes);

}  // namespace nd
