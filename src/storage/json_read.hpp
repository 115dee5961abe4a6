// JSON documents read through any storage reader: one document per object (metadata files), or
// one document per newline-terminated line (commit files of the operation log). The object is
// read whole and parsed by a task of the background queue.
#pragma once

#include "runtime/async/promise.hpp"
#include "runtime/qen/const_json.hpp"
#include "storage/provider.hpp"

#include <string>
#include <vector>

namespace storage {

// The one document of an object. A failed read passes on unchanged; unparsable content (an empty
// object included) fails with storage::reader_error (resource "", code 400, "Failed to parse JSON").
async::promise<qen::const_json> read_json(reader& source, const std::string& key, fetch_options options);

// The documents of a JSON-lines object in line order. Only lines ending in a newline count: bytes
// after the last newline (a line a writer had not finished) are ignored. A line that does not
// parse (an empty one included) fails the whole read with qen::exception "Failed to parse JSON".
async::promise<std::vector<qen::const_json>> read_json_lines(reader& source, const std::string& key);

}  // namespace storage
