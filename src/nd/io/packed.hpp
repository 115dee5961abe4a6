// Packed array bytes: one array of any dtype and shape as one byte vector, as chunk data files and
// the operation log store it, and read back in place. Version 1 layout: a prefix (version,
// dynamic flag, dtype; for objects a struct flag and row count), then the dense form (shape record
// and data) or the header form (an array_header, then the entries' bytes). Dictionaries are
// stored as lists of JSON texts or, when all share one key set and dtypes, field by field as a
// struct buffer.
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

// The parsed header of a packed buffer in header form: the fields of a struct buffer, then one
// shape, nested flag and byte range per entry. The prefix members (dtype, dynamic,
// objects_as_structs, row_count, position) are filled in from the packed array's prefix by the
// reader before it parses; parsing starts at position and leaves it at the data start.
struct array_header {
    struct field {
        std::string name;
        nd::dtype dtype = nd::dtype::unknown;
    };
    std::vector<field> fields;           // struct buffers only (dtype object), in stored order
    std::vector<qen::shape> shapes;      // one per entry
    std::vector<std::uint64_t> offsets;  // entries + 1, relative to the data start
    std::vector<std::uint8_t> nested;    // one per entry: 1 = the entry is a packed buffer itself
    std::uint64_t position = 0;          // where parsing begins; after parsing, the data start
    std::uint64_t row_count = 0;         // rows of a struct buffer
    nd::dtype dtype = nd::dtype::unknown;
    std::uint8_t dynamic = 0;
    std::uint8_t objects_as_structs = 0;

    // Parse the header from position on (the fields section first when dtype is object); every
    // count, length and offset is checked against the bytes, failing with nd::exception.
    void read(const base::read_buffer& buffer) { parse(buffer.span()); }
    void parse(byte_span bytes);
    // Parse the tables alone, for readers that hold the bytes up to the data area only: the
    // offsets must lie within data_length, the length of the data area.
    void parse_tables(byte_span tables, std::uint64_t data_length);
    // Entry i built from its own bytes, [offsets[i], offsets[i + 1]) of the data area, read as
    // element_dtype (nd::impl::entry_to_array); bytes of another length fail with nd::exception.
    array make_element(base::read_buffer bytes, std::size_t i, nd::dtype element_dtype) const;

private:
    void parse_(byte_span bytes, std::optional<std::uint64_t> data_length);
};

// Append the encoding of a to bytes (which should be empty). columnar asks for the column-wise
// form of dictionary arrays; it is used when the dictionaries share one key set and one dtype per
// key, and the per-dictionary texts are written otherwise.
header_info array_serialize(const array& a, std::vector<std::uint8_t>& bytes, bool columnar);

// Read packed bytes; numeric data is viewed in place and keeps the buffer's owner alive.
// Damaged bytes fail with nd::exception.
array array_deserialize(base::read_buffer bytes);

}  // namespace nd
