#include "format/chunks/layout.hpp"

#include <algorithm>
#include <cstring>

#include "format/chunks/exception.hpp"

namespace chunk_format {
namespace {

constexpr std::uint64_t word_max = 0xFFFFFFFF;

std::uint32_t le32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void put32(std::vector<std::uint8_t>& out, std::uint64_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 24));
}

bool all_zero(const std::vector<std::int64_t>& shape) {
    return std::all_of(shape.begin(), shape.end(), [](std::int64_t d) { return d == 0; });
}

}  // namespace

void run_tables::add_shape(std::span<const std::int64_t> dims, bool none) {
    for (const std::int64_t d : dims) {
        if (d < 0 || static_cast<std::uint64_t>(d) > word_max) {
            throw sample_too_large("Sample dimension {} doesn't fit a chunk: dimensions run from 0 to {}", d,
                                   word_max);
        }
    }
    std::vector<std::int64_t> shape(dims.begin(), dims.end());
    if (shapes_.empty()) {
        shapes_.push_back({std::move(shape), 0});
        return;
    }
    shape_run& last = shapes_.back();
    if (shape.size() != last.shape.size()) {
        if (none) {
            shape.assign(last.shape.size(), 0);
        } else if (shapes_.size() == 1 && all_zero(last.shape)) {
            // Every sample so far was empty: describe them in the new dimensionality.
            last.shape.assign(shape.size(), 0);
        } else {
            throw dimensions_mismatch("Can't append array with dimensions '{}' to tensor with dimensions '{}'",
                                      shape.size(), last.shape.size());
        }
    }
    if (last.last + 1 > word_max) {
        throw sample_too_large("A chunk holds at most {} samples", word_max);
    }
    if (shape == last.shape) {
        ++last.last;
    } else {
        const std::uint64_t next = last.last + 1;
        shapes_.push_back({std::move(shape), next});
    }
}

void run_tables::add_length(std::uint64_t length) {
    if (length > word_max) {
        throw sample_too_large("Sample of {} bytes is too large for a chunk: the largest is {} bytes", length,
                               word_max);
    }
    if (recorded_ + length > word_max) {
        throw sample_too_large("Chunk payload of {} bytes is too large: the largest is {} bytes", recorded_ + length,
                               word_max);
    }
    const auto l = static_cast<std::uint32_t>(length);
    if (lengths_.empty()) {
        lengths_.push_back({l, 0, 0});
    } else if (lengths_.back().length == l) {
        ++lengths_.back().last;
    } else {
        lengths_.push_back({l, static_cast<std::uint32_t>(recorded_), lengths_.back().last + 1});
    }
    recorded_ += length;
}

std::size_t run_tables::header_size() const noexcept {
    const std::size_t c = shapes_.empty() ? 0 : shapes_.front().shape.size() + 1;
    return 1 + chunk_version.size() + 8 + 4 * c * shapes_.size() + 4 + 12 * lengths_.size();
}

void run_tables::write_header(std::vector<std::uint8_t>& out) const {
    out.reserve(out.size() + header_size());
    out.push_back(static_cast<std::uint8_t>(chunk_version.size()));
    out.insert(out.end(), chunk_version.begin(), chunk_version.end());
    put32(out, shapes_.size());
    put32(out, shapes_.empty() ? 0 : shapes_.front().shape.size() + 1);
    for (const shape_run& run : shapes_) {
        for (const std::int64_t d : run.shape) {
            put32(out, static_cast<std::uint64_t>(d));
        }
        put32(out, run.last);
    }
    put32(out, lengths_.size());
    for (const byte_run& run : lengths_) {
        put32(out, run.length);
        put32(out, run.offset);
        put32(out, run.last);
    }
}

std::uint32_t chunk_header::shape_word(std::size_t i) const noexcept {
    return le32(shape_words + 4 * i);
}

byte_run chunk_header::byte_run_at(std::size_t k) const noexcept {
    const std::uint8_t* p = byte_run_words + 12 * k;
    return {le32(p), le32(p + 4), le32(p + 8)};
}

std::size_t chunk_header::shape_row_of(std::uint32_t sample) const noexcept {
    std::size_t lo = 0;
    std::size_t count = shape_run_count;
    while (count > 0) {
        const std::size_t half = count / 2;
        const std::size_t m = lo + half;
        if (shape_word((m + 1) * row_width - 1) < sample) {
            lo = m + 1;
            count -= half + 1;
        } else {
            count = half;
        }
    }
    return lo;
}

std::vector<std::int64_t> chunk_header::sample_shape(std::uint32_t sample) const {
    if (shape_run_count == 0) {
        return {};
    }
    const std::size_t row = std::min<std::size_t>(shape_row_of(sample), shape_run_count - 1);
    std::vector<std::int64_t> shape(row_width - 1);
    for (std::size_t d = 0; d + 1 < row_width; ++d) {
        shape[d] = shape_word(row * row_width + d);
    }
    return shape;
}

chunk_header parse_chunk_header(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        throw invalid_chunk("Chunk of 0 bytes has no header");
    }
    const std::uint64_t v = data[0];
    if (1 + v + 8 > size) {
        throw invalid_chunk("Chunk header of {} bytes is cut off before its shape runs", size);
    }
    chunk_header h;
    h.shape_run_count = le32(data + 1 + v);
    h.row_width = le32(data + 5 + v);
    if (h.shape_run_count > 0 && h.row_width == 0) {
        throw invalid_chunk("Chunk has {} shape runs of 0 words", h.shape_run_count);
    }
    const std::uint64_t shape_bytes = 4 * std::uint64_t{h.shape_run_count} * h.row_width;
    const std::uint64_t b_at = 9 + v + shape_bytes;
    if (b_at + 4 > size) {
        throw invalid_chunk("Chunk of {} bytes is too short for {} shape runs of {} words", size, h.shape_run_count,
                            h.row_width);
    }
    h.shape_words = data + 9 + v;
    h.byte_run_count = le32(data + b_at);
    const std::uint64_t payload = b_at + 4 + 12 * std::uint64_t{h.byte_run_count};
    if (payload > size) {
        throw invalid_chunk("Chunk of {} bytes is too short for {} byte-position runs", size, h.byte_run_count);
    }
    h.byte_run_words = data + b_at + 4;
    h.payload_offset = static_cast<std::size_t>(payload);
    if (h.shape_run_count == 0) {
        return h;
    }
    // Runs cover consecutive samples: last indexes never go back, and both tables end together.
    std::uint32_t previous = 0;
    for (std::uint32_t k = 0; k < h.shape_run_count; ++k) {
        const std::uint32_t last = h.shape_word((std::size_t{k} + 1) * h.row_width - 1);
        if (k > 0 && last < previous) {
            throw invalid_chunk("Chunk shape run {} ends at sample {} before the run ahead of it", k, last);
        }
        previous = last;
    }
    if (previous == 0xFFFFFFFF) {
        return h;  // the marker of a chunk without samples
    }
    h.sample_count = previous + 1;
    if (h.byte_run_count == 0) {
        throw invalid_chunk("Chunk of {} samples has no byte-position runs", h.sample_count);
    }
    std::uint32_t prev_bytes = 0;
    for (std::uint32_t k = 0; k < h.byte_run_count; ++k) {
        const std::uint32_t last = h.byte_run_at(k).last;
        if (k > 0 && last < prev_bytes) {
            throw invalid_chunk("Chunk byte-position run {} ends at sample {} before the run ahead of it", k, last);
        }
        prev_bytes = last;
    }
    if (prev_bytes != previous) {
        throw invalid_chunk("Chunk shape runs end at sample {}, its byte-position runs at sample {}", previous,
                            prev_bytes);
    }
    return h;
}

std::vector<std::uint32_t> make_sample_offsets(std::uint32_t expected, const chunk_header& header,
                                               std::uint32_t payload_start) {
    if (header.sample_count == 0) {
        // A reader may still ask for the samples its data file records; they are all empty.
        constexpr std::uint32_t cap = 1u << 20;
        return std::vector<std::uint32_t>(std::size_t{std::min(expected, cap)} + 1, payload_start);
    }
    if (header.sample_count > expected) {
        throw invalid_chunk("Chunk holds {} samples, its data file records {}", header.sample_count, expected);
    }
    std::vector<std::uint32_t> offsets;
    offsets.reserve(std::size_t{header.sample_count} + 1);
    std::uint32_t previous = 0xFFFFFFFF;
    std::uint64_t position = payload_start;
    for (std::uint32_t k = 0; k < header.byte_run_count; ++k) {
        const byte_run run = header.byte_run_at(k);
        if (run.last == previous) {
            continue;
        }
        const std::uint32_t count = run.last - previous;  // wraps from -1 for the first run
        for (std::uint32_t i = 0; i < count; ++i) {
            offsets.push_back(static_cast<std::uint32_t>(position));
            position += run.length;
        }
        if (position > word_max) {
            throw invalid_chunk("Chunk byte-position runs reach past {} bytes", word_max);
        }
        previous = run.last;
    }
    offsets.push_back(static_cast<std::uint32_t>(position));
    return offsets;
}

void check_offsets_within(const std::vector<std::uint32_t>& offsets, std::uint64_t payload_size) {
    const std::uint64_t used = std::uint64_t{offsets.back()} - offsets.front();
    if (used > payload_size) {
        throw invalid_chunk("Chunk samples need {} payload bytes, the chunk holds {}", used, payload_size);
    }
}

}  // namespace chunk_format
