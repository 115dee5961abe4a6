// The JSON form of compression codes, as column types and data file records store them: a name
// string for codes 1 to 16, an empty object for none and for unknown codes.
#pragma once

#include "format/codecs/compression.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

namespace codecs {

// A JSON string with the code's name for codes 1 to 16; `{}` for 0, 17 and above.
qen::json compression_to_json(compression code);

// JSON null and an empty object read as 0; a string is parsed by name (unknown names give 17
// with a logged warning). Any other JSON value throws codecs::exception.
compression compression_from_json(const qen::const_json& value);

}  // namespace codecs
