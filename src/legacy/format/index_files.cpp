#include "legacy/format/index_files.hpp"

#include "legacy/format/bytes.hpp"
#include "legacy/format/errors.hpp"
#include "legacy/format/keys.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace mirel::impl {

namespace {

[[noreturn]] void corrupted(std::string_view file, std::string_view what) {
    throw dataset_corrupted(fmt::format("{} is corrupted: {}", file, what));
}

// The offset after the version header; the header must fit.
std::size_t header_end(std::span<const std::uint8_t> bytes, std::string_view file) {
    if (bytes.empty() || bytes.size() < 1u + bytes[0]) {
        corrupted(file, "shorter than its version header");
    }
    return 1u + bytes[0];
}

}  // namespace

void decode_tiles_index(std::span<const std::uint8_t> bytes, tile_shapes& tiles, std::string_view file) {
    if (bytes.empty()) {
        return;
    }
    const std::size_t start = header_end(bytes, file);
    if (bytes.size() < start + 8) {
        corrupted(file, "shorter than its record count");
    }
    const std::uint64_t n = read_le<std::uint32_t>(bytes.data() + start);
    if (n == 0) {
        return;
    }
    if (bytes.size() < start + 16) {
        corrupted(file, "shorter than its dimension count");
    }
    const std::uint64_t m = read_le<std::uint64_t>(bytes.data() + start + 8);
    const std::size_t available = (bytes.size() - start - 16) / 8;
    // Each record holds 1 + 2m values; compare in values, never multiplying past the file.
    if (m == 0 || m > available / 2 || n > available / (1 + 2 * m)) {
        corrupted(file, "shorter than its records");
    }
    const std::uint8_t* p = bytes.data() + start + 16;
    for (std::uint64_t r = 0; r < n; ++r) {
        const auto row = read_le<std::int32_t>(p);
        std::vector<std::int32_t> values(2 * m);
        for (std::uint64_t i = 0; i < 2 * m; ++i) {
            values[i] = read_le<std::int32_t>(p + 8 * (1 + i));
            if (values[i] <= 0) {
                corrupted(file, fmt::format("row {} has an extent of {}", row, values[i]));
            }
        }
        p += 8 * (1 + 2 * m);
        tiles.try_emplace(row, std::move(values));
    }
}

std::vector<std::int32_t> tiles_per_dimension(const std::vector<std::int32_t>& shapes) {
    const std::size_t m = shapes.size() / 2;
    std::vector<std::int32_t> counts(m);
    for (std::size_t d = 0; d < m; ++d) {
        counts[d] = (shapes[d] - 1) / shapes[m + d] + 1;
    }
    return counts;
}

sequence_index decode_sequence_index(std::span<const std::uint8_t> bytes, std::string_view file) {
    sequence_index encoder;
    if (bytes.empty()) {
        return encoder;
    }
    const std::size_t start = header_end(bytes, file);
    encoder.version.assign(reinterpret_cast<const char*>(bytes.data() + 1), start - 1);
    const std::size_t count = (bytes.size() - start) / 12;
    encoder.records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes.data() + start + 12 * i;
        encoder.records.push_back(
            {read_le<std::uint32_t>(p), read_le<std::uint32_t>(p + 4), read_le<std::uint32_t>(p + 8)});
    }
    return encoder;
}

credentials_index credentials_index::decode(base::read_buffer bytes, std::string_view file) {
    credentials_index index;
    const std::span<const std::uint8_t> view(bytes.data(), bytes.size());
    if (view.empty()) {
        return index;
    }
    index.offset_ = header_end(view, file);
    index.count_ = (view.size() - index.offset_) / 8;
    index.buffer_ = std::move(bytes);
    return index;
}

std::pair<std::int32_t, std::int32_t> credentials_index::entry(std::size_t i) const noexcept {
    const std::uint8_t* p = buffer_.data() + offset_ + 8 * i;
    return {read_le<std::int32_t>(p), read_le<std::int32_t>(p + 4)};
}

std::int32_t credentials_index::key_number(std::int64_t row) const noexcept {
    const std::int64_t clamped = std::min<std::int64_t>(row, entry(count_ - 1).second);
    std::size_t lo = 0, hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (entry(mid).second < clamped) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return entry(std::min(lo, count_ - 1)).first;
}

void decode_chunk_set(std::string_view text, chunk_locations_map& locations, std::string_view file) {
    std::size_t start = 0;
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        const std::string_view item = text.substr(start, comma - start);
        start = comma + 1;
        if (item.empty()) {
            continue;
        }
        const auto first = item.find(':');
        std::string_view name = item.substr(0, first);
        chunk_location location;
        if (first != std::string_view::npos) {
            const auto second = item.find(':', first + 1);
            location.commit = std::string(item.substr(first + 1, second == std::string_view::npos
                                                                     ? std::string_view::npos
                                                                     : second - first - 1));
            if (second != std::string_view::npos) {
                location.key = std::string(item.substr(second + 1));
            }
        }
        check_key_part(location.commit, file);
        check_key_part(location.key, file);
        locations.try_emplace(std::string(name), std::move(location));
    }
}

}  // namespace mirel::impl
