#include "legacy/format/chunk_id_encoder.hpp"

#include "legacy/format/bytes.hpp"
#include "legacy/format/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace mirel::impl {

namespace {

[[noreturn]] void corrupted() {
    throw dataset_corrupted(chunk_id_encoder_corrupted);
}

}  // namespace

bool parse_format_version(std::string_view text, format_version& version) noexcept {
    std::uint32_t parts[3] = {};
    const char* p = text.data();
    const char* const end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (p == end || *p < '0' || *p > '9') {
            return false;
        }
        const auto [next, error] = std::from_chars(p, end, parts[i]);
        if (error != std::errc()) {
            return false;
        }
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') {
                return false;
            }
            ++p;
        }
    }
    if (p != end) {
        return false;
    }
    version = {parts[0], parts[1], parts[2]};
    return true;
}

std::string chunk_name(std::uint64_t chunk_id) {
    return fmt::format("{:x}", chunk_id);
}

chunk_id_encoder chunk_id_encoder::decode(std::span<const std::uint8_t> bytes) {
    chunk_id_encoder encoder;
    if (bytes.empty()) {
        return encoder;
    }
    const std::size_t version_length = bytes[0];
    if (bytes.size() < 1 + version_length) {
        corrupted();
    }
    encoder.version.assign(reinterpret_cast<const char*>(bytes.data() + 1), version_length);
    format_version version;
    if (!parse_format_version(encoder.version, version)) {
        corrupted();
    }
    std::size_t offset = 1 + version_length;
    bool wide = false;
    if (version > format_version{2, 7, 5}) {
        if (bytes.size() < offset + 1) {
            corrupted();
        }
        wide = bytes[offset] == 8;
        ++offset;
    }
    const std::size_t width = wide ? 16 : 8;
    const std::size_t count = (bytes.size() - offset) / width;
    encoder.entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes.data() + offset + i * width;
        chunk_id_entry entry;
        if (wide) {
            entry.chunk_id = read_le<std::uint64_t>(p);
            entry.last_index = read_le<std::int64_t>(p + 8);
        } else {
            entry.chunk_id = read_le<std::uint32_t>(p);
            entry.last_index = read_le<std::uint32_t>(p + 4);
        }
        // Rows are 32-bit throughout the reader: a negative or wider last index cannot be served.
        if (entry.last_index < 0 || entry.last_index >= INT32_MAX ||
            (!encoder.entries.empty() && entry.last_index < encoder.entries.back().last_index)) {
            corrupted();
        }
        encoder.entries.push_back(entry);
    }
    return encoder;
}

void chunk_id_encoder::check_row_(std::int64_t sample) const {
    if (sample < 0 || entries.empty() || sample > entries.back().last_index) {
        corrupted();
    }
}

chunk_position chunk_id_encoder::locate(std::int64_t sample) const {
    check_row_(sample);
    const auto it = std::lower_bound(entries.begin(), entries.end(), sample,
                                     [](const chunk_id_entry& e, std::int64_t s) { return e.last_index < s; });
    const auto k = static_cast<std::size_t>(it - entries.begin());
    const auto first = k == 0 ? 0 : static_cast<std::int32_t>(entries[k - 1].last_index + 1);
    return {k, first, static_cast<std::int32_t>(it->last_index + 1)};
}

chunk_ref chunk_id_encoder::resolve(std::int64_t sample, std::int32_t sub_index) const {
    check_row_(sample);
    const auto [lo, hi] = std::equal_range(
        entries.begin(), entries.end(), chunk_id_entry{0, sample},
        [](const chunk_id_entry& a, const chunk_id_entry& b) { return a.last_index < b.last_index; });
    const auto q = static_cast<std::int64_t>(lo - entries.begin());
    const auto f = static_cast<std::int64_t>(hi - lo);
    std::int64_t selected = q;
    if (sub_index != 0) {
        selected = q + std::min<std::int64_t>(sub_index, std::max<std::int64_t>(f - 1, 0));
    }
    const std::int64_t before = q == 0 ? -1 : entries[static_cast<std::size_t>(q - 1)].last_index;
    std::int64_t local = sample - (before + 1);
    if (sub_index != 0) {
        local += std::max<std::int64_t>(0, sub_index - f + 1);
    }
    chunk_ref ref;
    ref.name = chunk_name(entries[static_cast<std::size_t>(selected)].chunk_id);
    ref.local_index = static_cast<std::int32_t>(local);
    ref.sample_count = static_cast<std::int32_t>(entries[static_cast<std::size_t>(q)].last_index - before);
    return ref;
}

}  // namespace mirel::impl
