// The small index files of a tensor folder: tiles ("tiles_index/unsharded"), sequences
// ("sequence_index/unsharded"), link credentials ("creds_index/unsharded") and the text file
// "chunk_set" of chunks a commit lists. Decoders stay inside the buffer and fail with
// dataset_corrupted naming the file.
#pragma once

#include "runtime/base/buffer.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mirel::impl {

// Row index -> full shape (m values) followed by the shape of one tile (m values).
using tile_shapes = std::map<std::int32_t, std::vector<std::int32_t>>;

// Add the records of a tiles index to `tiles` (the first record of a row wins); an empty file
// adds nothing. `file` names the file in errors: a file shorter than its counts, counts whose
// size overflows, and extents of 0 are refused.
void decode_tiles_index(std::span<const std::uint8_t> bytes, tile_shapes& tiles, std::string_view file);

// The tile count along each dimension of a tiled row.
std::vector<std::int32_t> tiles_per_dimension(const std::vector<std::int32_t>& shapes);

struct sequence_record {
    std::uint32_t item_length = 0;  // stored rows in each item of the run
    std::uint32_t unused = 0;
    std::uint32_t last_item = 0;  // index of the run's last item
};

struct sequence_index {
    std::string version;
    std::vector<sequence_record> records;
};

// Decode a sequence index; an empty file gives an empty encoder. A file shorter than its version
// header is refused.
sequence_index decode_sequence_index(std::span<const std::uint8_t> bytes, std::string_view file);

// A link tensor's credentials index, read in place from the kept file buffer.
class credentials_index {
public:
    credentials_index() = default;
    // Keep the buffer; a file shorter than its version header is refused (an empty one is empty).
    static credentials_index decode(base::read_buffer bytes, std::string_view file);

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // Entry i: (credentials key number, last row using it).
    std::pair<std::int32_t, std::int32_t> entry(std::size_t i) const noexcept;
    // The key number of `row`: the first entry whose last row is not below it (rows past the last
    // entry take the last one). The index must not be empty.
    std::int32_t key_number(std::int64_t row) const noexcept;

private:
    base::read_buffer buffer_;
    std::size_t offset_ = 0;
    std::size_t count_ = 0;
};

// Where a chunk listed in a chunk set is stored: the commit and tensor key, either may be empty.
struct chunk_location {
    std::string commit;
    std::string key;
};
using chunk_locations_map = std::unordered_map<std::string, chunk_location>;

// Add the items of a "chunk_set" text (the first item of a name wins). A commit or key part that
// is not a safe key part is refused with dataset_corrupted naming `file`.
void decode_chunk_set(std::string_view text, chunk_locations_map& locations, std::string_view file);

}  // namespace mirel::impl
