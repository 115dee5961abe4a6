// The chunk byte layout: a version string, the shape runs and the byte-position runs, then the
// payload. Run tables are built as samples are added and parsed back, checked against the
// chunk's byte length, when a chunk is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace chunk_format {

inline constexpr std::string_view chunk_version = "4.2.6";

struct shape_run {
    std::vector<std::int64_t> shape;
    std::uint64_t last = 0;
};

struct byte_run {
    std::uint32_t length = 0;
    std::uint32_t offset = 0;
    std::uint32_t last = 0;
};

// The two run tables of one chunk under construction.
class run_tables {
public:
    // Record the next sample's shape. A None sample of another dimensionality takes the chunk's;
    // a chunk that so far held only empty samples takes the new dimensionality. Any other change
    // throws dimensions_mismatch.
    void add_shape(std::span<const std::int64_t> shape, bool none);

    // Record the next sample's stored byte length. Lengths, offsets and the payload must fit the
    // layout's 32-bit words, else sample_too_large.
    void add_length(std::uint64_t length);

    const std::vector<shape_run>& shapes() const noexcept { return shapes_; }
    const std::vector<byte_run>& lengths() const noexcept { return lengths_; }
    // Bytes recorded so far (the sum of all lengths).
    std::uint64_t recorded_bytes() const noexcept { return recorded_; }

    // The header length of a chunk with these tables.
    std::size_t header_size() const noexcept;
    // Append the header to `out`.
    void write_header(std::vector<std::uint8_t>& out) const;

private:
    std::vector<shape_run> shapes_;
    std::vector<byte_run> lengths_;
    std::uint64_t recorded_ = 0;
};

// The header of a stored chunk, its tables viewed in place.
struct chunk_header {
    std::uint32_t shape_run_count = 0;  // R
    std::uint32_t row_width = 0;        // C: dimensions + 1
    const std::uint8_t* shape_words = nullptr;  // R × C little-endian words
    std::uint32_t byte_run_count = 0;   // B
    const std::uint8_t* byte_run_words = nullptr;  // 3 × B little-endian words
    std::size_t payload_offset = 0;
    std::uint32_t sample_count = 0;

    std::uint32_t shape_word(std::size_t i) const noexcept;
    byte_run byte_run_at(std::size_t k) const noexcept;
    // The row of the shape run that holds sample i (first run whose last index is ≥ i).
    std::size_t shape_row_of(std::uint32_t sample) const noexcept;
    // Sample i's dimensions.
    std::vector<std::int64_t> sample_shape(std::uint32_t sample) const;
};

// Parse a chunk's header. Throws invalid_chunk when the counts reach past `size` or the two
// tables disagree on the samples.
chunk_header parse_chunk_header(const std::uint8_t* data, std::size_t size);

// The offset of every sample plus a final one, from the byte-position runs, starting at
// `payload_start`. A chunk without samples gives `expected + 1` copies of `payload_start`.
std::vector<std::uint32_t> make_sample_offsets(std::uint32_t expected, const chunk_header& header,
                                               std::uint32_t payload_start);

// Throw invalid_chunk unless the last sample offset lies within a payload of `payload_size`.
void check_offsets_within(const std::vector<std::uint32_t>& offsets, std::uint64_t payload_size);

}  // namespace chunk_format
