// Reader of NumPy .npy files (format versions 1.0 and 2.0) holding little-endian float32 data.
#pragma once

#include "nd/array.hpp"

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace nd {

struct npy_header {
    char byte_order = '<';
    char kind = 'f';
    std::uint32_t item_size = 0;
    bool fortran_order = false;
    std::vector<std::uint64_t> shape;
};

// Read magic, version and header length, and return the header text.
std::string npy_read_preamble(std::istream& stream);
// Parse the header dictionary (descr, fortran_order, shape).
npy_header npy_parse_header(std::string header);
// The text without leading and trailing blanks and tabs.
std::string npy_trim(std::string_view text);

// Read a float32 .npy file from a seekable stream into a dense float32 array of the stored shape
// (Fortran-ordered data is brought into row-major order). Format errors are std::runtime_error;
// other element types fail with nd::exception "Only float32 npy array is supported.".
array npy_load(std::istream& stream);

}  // namespace nd
