#include "format/chunks/layout.hpp"

#include <gtest/gtest.h>

#include "arrays.hpp"
#include "format/chunks/exception.hpp"

namespace {

using test_arrays::words;
using chunk_format::run_tables;


std::vector<std::uint8_t> header_prefix() { return {5, '4', '.', '2', '.', '6'}; }

template <class... Parts>
std::vector<std::uint8_t> concat(Parts... parts) {
    std::vector<std::uint8_t> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

struct sample { std::vector<std::int64_t> shape; std::uint64_t bytes; bool none = false; };

run_tables tables_of(const std::vector<sample>& samples) {
    run_tables t;
    for (const sample& s : samples) {
        t.add_shape(s.shape, s.none);
        t.add_length(s.bytes);
    }
    return t;
}

std::vector<std::uint8_t> header_of(const run_tables& t) {
    std::vector<std::uint8_t> out;
    t.write_header(out);
    EXPECT_EQ(out.size(), t.header_size());
    return out;
}

TEST(chunk_layout, worked_examples) {
    // Three uint8 samples of shapes (2, 3), (2, 3), (4, 1): an 82-byte chunk with 16 payload bytes.
    auto three = header_of(tables_of({{{2, 3}, 6}, {{2, 3}, 6}, {{4, 1}, 4}}));
    EXPECT_EQ(three, concat(header_prefix(), words({2, 3, 2, 3, 1, 4, 1, 2, 2, 6, 0, 1, 4, 12, 2})));
    EXPECT_EQ(three.size() + 16, 82u);

    // Five float32 scalars: a 54-byte chunk with 20 payload bytes.
    auto scalars = header_of(tables_of({{{}, 4}, {{}, 4}, {{}, 4}, {{}, 4}, {{}, 4}}));
    EXPECT_EQ(scalars, concat(header_prefix(), words({1, 1, 4, 1, 4, 0, 4})));
    EXPECT_EQ(scalars.size() + 20, 54u);

    // No samples: 18 bytes.
    auto empty = header_of(run_tables{});
    EXPECT_EQ(empty, concat(header_prefix(), words({0, 0, 0})));
    EXPECT_EQ(empty.size(), 18u);

    // Compressed lengths 10, 10, 7, 7, 7, 12 of one shape.
    const run_tables compressed = tables_of({{{8, 8, 3}, 10}, {{8, 8, 3}, 10}, {{8, 8, 3}, 7}, {{8, 8, 3}, 7},
                                             {{8, 8, 3}, 7}, {{8, 8, 3}, 12}});
    EXPECT_EQ(header_of(compressed), concat(header_prefix(), words({1, 4, 8, 8, 3, 5, 3, 10, 0, 1, 7, 20, 4, 12, 41, 5})));
}

TEST(chunk_layout, shape_runs) {
    // A, B, A gives three runs; equal shapes of different lengths one shape run.
    auto t = tables_of({{{2, 3}, 6}, {{3, 2}, 6}, {{2, 3}, 6}});
    EXPECT_EQ(t.shapes().size(), 3u);
    EXPECT_EQ(t.lengths().size(), 1u);
    t = tables_of({{{5}, 5}, {{5}, 9}});
    EXPECT_EQ(t.shapes().size(), 1u);
    EXPECT_EQ(t.lengths().size(), 2u);

    // A None sample takes the chunk's dimensionality.
    t = tables_of({{{2, 2}, 4}, {{}, 0, true}});
    EXPECT_EQ(t.shapes().back().shape, (std::vector<std::int64_t>{0, 0}));
    // A chunk of empty samples takes the first real sample's dimensionality.
    t = tables_of({{{0}, 0}, {{2, 2}, 4}});
    ASSERT_EQ(t.shapes().size(), 2u);
    EXPECT_EQ(t.shapes()[0].shape, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(t.shapes()[1].shape, (std::vector<std::int64_t>{2, 2}));

    try {
        tables_of({{{2, 3}, 6}, {{4}, 4}});
        ADD_FAILURE();
    } catch (const chunk_format::dimensions_mismatch& e) {
        EXPECT_STREQ(e.what(), "Can't append array with dimensions '1' to tensor with dimensions '2'");
    }
}

TEST(chunk_layout, oversized_samples_are_refused) {
    run_tables t;
    t.add_shape(std::vector<std::int64_t>{4}, false);
    try {
        t.add_length(std::uint64_t{1} << 32);
        ADD_FAILURE();
    } catch (const chunk_format::sample_too_large& e) {
        EXPECT_STREQ(e.what(), "Sample of 4294967296 bytes is too large for a chunk: the largest is 4294967295 bytes");
    }
    t.add_length(0xF0000000);
    EXPECT_THROW(t.add_length(0x10000000), chunk_format::sample_too_large);
    EXPECT_THROW(t.add_shape(std::vector<std::int64_t>{std::int64_t{1} << 33}, false), chunk_format::sample_too_large);
}

TEST(chunk_layout, parse_and_offsets) {
    const run_tables three = tables_of({{{2, 3}, 6}, {{2, 3}, 6}, {{4, 1}, 4}});
    auto chunk = header_of(three);
    chunk.resize(82, 0);
    const auto h = chunk_format::parse_chunk_header(chunk.data(), chunk.size());
    EXPECT_EQ(h.sample_count, 3u);
    EXPECT_EQ(h.payload_offset, 66u);
    EXPECT_EQ(h.sample_shape(0), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(h.sample_shape(1), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(h.sample_shape(2), (std::vector<std::int64_t>{4, 1}));
    EXPECT_EQ(chunk_format::make_sample_offsets(3, h, 66), (std::vector<std::uint32_t>{66, 72, 78, 82}));

    const run_tables six = tables_of({{{1}, 10}, {{1}, 10}, {{1}, 7}, {{1}, 7}, {{1}, 7}, {{1}, 12}});
    auto six_chunk = header_of(six);
    const auto h6 = chunk_format::parse_chunk_header(six_chunk.data(), six_chunk.size());
    EXPECT_EQ(chunk_format::make_sample_offsets(6, h6, 0), (std::vector<std::uint32_t>{0, 10, 20, 27, 34, 41, 53}));

    // A run whose last index repeats the previous one adds nothing.
    auto repeated = concat(header_prefix(), words({1, 1, 1, 3, 4, 0, 1, 9, 4, 1, 5, 8, 1}));
    const auto hr = chunk_format::parse_chunk_header(repeated.data(), repeated.size());
    EXPECT_EQ(chunk_format::make_sample_offsets(2, hr, 0), (std::vector<std::uint32_t>{0, 4, 8}));

    auto empty = header_of(run_tables{});
    const auto he = chunk_format::parse_chunk_header(empty.data(), empty.size());
    EXPECT_EQ(he.sample_count, 0u);
    EXPECT_EQ(chunk_format::make_sample_offsets(2, he, 18), (std::vector<std::uint32_t>{18, 18, 18}));
    auto marker = concat(header_prefix(), words({1, 1, 0xFFFFFFFF, 0}));
    EXPECT_EQ(chunk_format::parse_chunk_header(marker.data(), marker.size()).sample_count, 0u);
}

TEST(chunk_layout, corrupt_headers_are_refused) {
    struct bad { std::vector<std::uint8_t> chunk; std::string message; };
    const std::vector<bad> cases = {
        {{}, "Chunk of 0 bytes has no header"},
        {{5, '4', '.'}, "Chunk header of 3 bytes is cut off before its shape runs"},
        {concat(header_prefix(), words({1000000, 3, 0})), "Chunk of 18 bytes is too short for 1000000 shape runs of 3 words"},
        {concat(header_prefix(), words({1, 0, 0})), "Chunk has 1 shape runs of 0 words"},
        {concat(header_prefix(), words({1, 1, 4, 0x40000000})), "Chunk of 22 bytes is too short for 1073741824 byte-position runs"},
        {concat(header_prefix(), words({1, 1, 4, 0})), "Chunk of 5 samples has no byte-position runs"},
        {concat(header_prefix(), words({2, 1, 4, 2, 1, 4, 0, 4})), "Chunk shape run 1 ends at sample 2 before the run ahead of it"},
        {concat(header_prefix(), words({1, 1, 4, 1, 4, 0, 3})), "Chunk shape runs end at sample 4, its byte-position runs at sample 3"},
    };
    for (const bad& b : cases) {
        try {
            chunk_format::parse_chunk_header(b.chunk.data(), b.chunk.size());
            ADD_FAILURE() << b.message;
        } catch (const chunk_format::invalid_chunk& e) {
            EXPECT_EQ(e.what(), b.message);
        }
    }
    // Counts larger than the data file records, and offsets past the payload.
    auto chunk = header_of(tables_of({{{2}, 8}, {{2}, 8}}));
    const auto h = chunk_format::parse_chunk_header(chunk.data(), chunk.size());
    try {
        chunk_format::make_sample_offsets(1, h, 0);
        ADD_FAILURE();
    } catch (const chunk_format::invalid_chunk& e) {
        EXPECT_STREQ(e.what(), "Chunk holds 2 samples, its data file records 1");
    }
    const auto offsets = chunk_format::make_sample_offsets(2, h, 0);
    EXPECT_NO_THROW(chunk_format::check_offsets_within(offsets, 16));
    try {
        chunk_format::check_offsets_within(offsets, 15);
        ADD_FAILURE();
    } catch (const chunk_format::invalid_chunk& e) {
        EXPECT_STREQ(e.what(), "Chunk samples need 16 payload bytes, the chunk holds 15");
    }
}

}  // namespace
