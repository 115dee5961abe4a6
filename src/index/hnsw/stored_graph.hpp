// The stored form of one HNSW graph: an 88-byte little-endian header, the level-0 records of
// elements 0..N-1, then per element a 32-bit size and its upper link lists. The format carries no
// magic number or length, so the reader checks every field against the buffer before anything
// is used: a damaged or crafted graph raises vdb::hnsw_error naming the field.
#pragma once

#include "index/hnsw/graph.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace vdb::impl {

inline constexpr std::size_t header_size = 88;
// Internal ids are 32-bit and 0xFFFFFFFF marks "no entry point".
inline constexpr std::uint64_t largest_capacity = 0xFFFFFFFEULL;

// A checked view of stored bytes; pointers point into the buffer.
struct stored_graph {
    std::uint64_t stored_max_elements = 0;
    std::uint64_t element_count = 0;
    std::uint64_t capacity = 0;  // the rows given; at least element_count
    graph_shape shape;
    std::int32_t max_level = -1;
    std::uint32_t entry_point = no_entry_point;
    const std::uint8_t* level0 = nullptr;
    // Per element 0..N-1: its upper link lists (null without) and their byte size.
    std::vector<std::pair<const std::uint8_t*, std::uint32_t>> upper_blocks;
};

// Check and map `bytes` for a graph whose vectors are `rows` rows (the capacity). Every element
// must have a vector, every link and label must stay inside the graph, and the sizes must fit.
stored_graph read_stored_graph(std::span<const std::uint8_t> bytes, std::uint64_t rows);

// Write the 88-byte header.
void write_header(std::ostream& out, const graph_shape& shape, std::uint64_t max_elements, std::uint64_t element_count,
                  std::int32_t max_level, std::uint32_t entry_point);

}  // namespace vdb::impl
