#include "index/hnsw/stored_graph.hpp"

#include "index/vdb/exception.hpp"

#include <cmath>
#include <limits>
#include <ostream>

namespace vdb::impl {
namespace {

[[noreturn]] void refuse(std::string_view field, const std::string& detail) {
    throw hnsw_error("Stored HNSW graph is invalid: {}: {}", field, detail);
}

// Check one link list of `capacity` slots: its count and that every id names a stored element.
void check_list(const std::uint8_t* list, std::uint64_t capacity, std::uint64_t n, std::uint64_t element, int level) {
    const std::uint16_t count = load_u16(list);
    if (count > capacity) {
        refuse("link count", fmt::format("element {} level {} lists {} links, at most {}", element, level, count, capacity));
    }
    for (std::uint16_t j = 0; j < count; ++j) {
        const std::uint32_t id = link_at(list, j);
        if (id >= n) {
            refuse("links", fmt::format("element {} level {} links to {}, the graph holds {} elements", element, level, id, n));
        }
    }
}

}  // namespace

stored_graph read_stored_graph(std::span<const std::uint8_t> bytes, std::uint64_t rows) {
    if (bytes.size() < header_size) {
        refuse("header", fmt::format("the buffer holds {} bytes, the header needs 88", bytes.size()));
    }
    const std::uint8_t* p = bytes.data();
    stored_graph g;
    g.stored_max_elements = load_u64(p + 8);
    g.element_count = load_u64(p + 16);
    g.shape.record_size = load_u64(p + 24);
    g.shape.label_offset = load_u64(p + 32);
    std::memcpy(&g.max_level, p + 40, 4);
    g.entry_point = load_u32(p + 44);
    g.shape.max_m = load_u64(p + 48);
    g.shape.max_m0 = load_u64(p + 56);
    g.shape.m = load_u64(p + 64);
    std::memcpy(&g.shape.level_mult, p + 72, 8);
    g.shape.ef_construction = load_u64(p + 80);

    auto& s = g.shape;
    const std::uint64_t n = g.element_count;
    if (s.m < 2) {
        refuse("m", fmt::format("{} is below 2", s.m));
    }
    if (s.max_m < 1 || s.max_m > 65535) {
        refuse("max_m", fmt::format("{} is outside 1..65535", s.max_m));
    }
    if (s.max_m0 > 65535) {
        refuse("max_m0", fmt::format("{} is above 65535", s.max_m0));
    }
    if (s.label_offset != 4 * s.max_m0 + 4) {
        refuse("label_offset", fmt::format("{} differs from 4 * max_m0 + 4 = {}", s.label_offset, 4 * s.max_m0 + 4));
    }
    if (s.record_size != s.label_offset + 8) {
        refuse("record_size", fmt::format("{} differs from label_offset + 8 = {}", s.record_size, s.label_offset + 8));
    }
    if (!std::isfinite(s.level_mult) || s.level_mult < 0) {
        refuse("level_mult", fmt::format("{} is not a finite value of at least 0", s.level_mult));
    }
    s.upper_block_size = 4 * s.max_m + 4;
    if (g.stored_max_elements < n) {
        refuse("max_elements", fmt::format("{} is below the element count {}", g.stored_max_elements, n));
    }
    if (n > rows) {
        refuse("element_count", fmt::format("{} elements, but only {} vectors are given", n, rows));
    }
    if (rows > largest_capacity) {
        refuse("capacity", fmt::format("{} elements exceed the 32-bit ids", rows));
    }
    g.capacity = rows;
    const std::uint64_t available = bytes.size() - header_size;
    if (n > available / s.record_size) {
        refuse("element_count", fmt::format("{} records of {} bytes do not fit in the {} bytes after the header", n,
                                            s.record_size, available));
    }
    if (n > 0 && g.max_level < 0) {
        refuse("max_level", fmt::format("{} is negative in a graph of {} elements", g.max_level, n));
    }
    g.level0 = p + header_size;
    const std::uint64_t level0_bytes = n * s.record_size;

    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint8_t* record = g.level0 + i * s.record_size;
        check_list(record, s.max_m0, n, i, 0);
        const auto label = static_cast<std::uint64_t>(load_i64(record + s.label_offset));
        if (label >= g.capacity) {
            refuse("label", fmt::format("element {} has label {}, the graph holds {} rows", i, static_cast<std::int64_t>(label),
                                        g.capacity));
        }
    }

    g.upper_blocks.resize(n);
    std::vector<std::uint32_t> levels(n, 0);
    std::uint64_t offset = header_size + level0_bytes;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (bytes.size() - offset < 4) {
            refuse("upper links", fmt::format("the size of element {}'s block lies past the end at offset {}", i, offset));
        }
        const std::uint32_t size = load_u32(p + offset);
        offset += 4;
        if (size > bytes.size() - offset) {
            refuse("upper links", fmt::format("element {}'s block of {} bytes at offset {} passes the end", i, size, offset));
        }
        if (size % s.upper_block_size != 0) {
            refuse("upper links", fmt::format("element {}'s block of {} bytes is no multiple of {}", i, size, s.upper_block_size));
        }
        const std::uint64_t level = size / s.upper_block_size;
        if (static_cast<std::int64_t>(level) > g.max_level) {
            refuse("upper links", fmt::format("element {} has level {} above max_level {}", i, level, g.max_level));
        }
        levels[i] = static_cast<std::uint32_t>(level);
        if (size > 0) {
            g.upper_blocks[i] = {p + offset, size};
        }
        offset += size;
    }
    // A link on level l must name an element that has level l, or a walk would leave the graph.
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint32_t l = 1; l <= levels[i]; ++l) {
            const std::uint8_t* list = g.upper_blocks[i].first + (l - 1) * s.upper_block_size;
            check_list(list, s.max_m, n, i, static_cast<int>(l));
            for (std::uint16_t j = 0, count = load_u16(list); j < count; ++j) {
                const std::uint32_t id = link_at(list, j);
                if (levels[id] < l) {
                    refuse("links", fmt::format("element {} level {} links to {}, which has level {}", i, l, id, levels[id]));
                }
            }
        }
    }

    if (n == 0) {
        if (g.max_level != -1 || g.entry_point != no_entry_point) {
            refuse("entry_point", fmt::format("an empty graph has max_level {} and entry point {}", g.max_level, g.entry_point));
        }
    } else {
        if (g.entry_point >= n) {
            refuse("entry_point", fmt::format("{} is not one of the {} elements", g.entry_point, n));
        }
        const std::uint64_t entry_level = levels[g.entry_point];
        if (entry_level != static_cast<std::uint64_t>(g.max_level)) {
            refuse("entry_point", fmt::format("element {} has level {}, not max_level {}", g.entry_point, entry_level, g.max_level));
        }
    }
    return g;
}

void write_header(std::ostream& out, const graph_shape& shape, std::uint64_t max_elements, std::uint64_t element_count,
                  std::int32_t max_level, std::uint32_t entry_point) {
    std::uint8_t header[header_size] = {};
    store(header + 8, max_elements);
    store(header + 16, element_count);
    store(header + 24, shape.record_size);
    store(header + 32, shape.label_offset);
    store(header + 40, max_level);
    store(header + 44, entry_point);
    store(header + 48, shape.max_m);
    store(header + 56, shape.max_m0);
    store(header + 64, shape.m);
    store(header + 72, shape.level_mult);
    store(header + 80, shape.ef_construction);
    out.write(reinterpret_cast<const char*>(header), header_size);
}

}  // namespace vdb::impl
