// The chunk index of a tensor ("chunks_index/unsharded"): which chunk holds which rows, decoded
// into `chunk_id_encoder`, and the two lookups every sample read starts with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mirel::impl {

struct chunk_id_entry {
    std::uint64_t chunk_id = 0;
    std::int64_t last_index = 0;
};

// The chunk that holds a sample: its object name, the sample's index in it and its row count.
struct chunk_ref {
    std::string name;
    std::int32_t local_index = 0;
    std::int32_t sample_count = 0;
};

// A chunk entry's position with its first row and end row (last row + 1).
struct chunk_position {
    std::size_t k = 0;
    std::int32_t first = 0;
    std::int32_t end = 0;
};

// A version text "major.minor.patch" as three numbers; false when the text is not one.
struct format_version {
    std::uint32_t major = 0, minor = 0, patch = 0;
    auto operator<=>(const format_version&) const = default;
};
bool parse_format_version(std::string_view text, format_version& version) noexcept;

class chunk_id_encoder {
public:
    std::string version = "4.2.6";
    std::vector<chunk_id_entry> entries;

    // Decode a whole file; an empty one gives no entries. Throws dataset_corrupted (reason
    // "chunk id encoder is corrupted") for a file cut inside its version text or width marker,
    // a malformed version text or last indexes that decrease.
    static chunk_id_encoder decode(std::span<const std::uint8_t> bytes);

    // The entry holding `sample`. Throws dataset_corrupted for a sample outside the entries.
    chunk_position locate(std::int64_t sample) const;

    // The chunk holding `sample`; `sub_index` picks among the chunks a sample spans. Throws
    // dataset_corrupted for a sample outside the entries.
    chunk_ref resolve(std::int64_t sample, std::int32_t sub_index = 0) const;

    // The row count the entries cover.
    std::int64_t row_count() const noexcept { return entries.empty() ? 0 : entries.back().last_index + 1; }

private:
    void check_row_(std::int64_t sample) const;
};

// The object name of a chunk id: lower-case hexadecimal without leading zeros.
std::string chunk_name(std::uint64_t chunk_id);

}  // namespace mirel::impl
