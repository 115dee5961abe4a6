#include "format/chunks/loaded_chunk.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"

#include "arrays.hpp"
#include "format/chunks/decode.hpp"
#include "format/chunks/exception.hpp"
#include "format/chunks/writer.hpp"
#include "format/codecs/exception.hpp"
#include "nd/exception.hpp"

namespace {

using format_test::extents;
using chunk_format::impl::load_chunk;
using codecs::compression;
using namespace test_arrays;


base::read_buffer three_samples(compression chunk) {
    auto writer = chunk_format::make_chunk_writer(chunk, compression::null);
    writer->add_sample(of_bytes(iota(6, 0), {2, 3}));
    writer->add_sample(of_bytes(iota(6, 6), {2, 3}));
    writer->add_sample(of_bytes(iota(4, 12), {4, 1}));
    return base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(writer->build()));
}

TEST(loaded_chunk, uncompressed_and_lz4_worked_example) {
    for (const compression chunk_code : {compression::null, compression::lz4}) {
        SCOPED_TRACE(codecs::compression_name(chunk_code));
        const auto chunk = load_chunk(three_samples(chunk_code), 3, nd::dtype::uint8, chunk_code);
        EXPECT_EQ(chunk.sample_count(), 3u);
        const nd::array typed = chunk.typed_array(nd::dtype::uint8);
        EXPECT_EQ(typed.ndim(), 3);
        EXPECT_TRUE(typed.is_dynamic());
        EXPECT_EQ(extents(typed.shape()), (std::vector<std::int64_t>{3}));
        const nd::array last = typed[2];
        EXPECT_EQ(extents(last.shape()), (std::vector<std::int64_t>{4, 1}));
        EXPECT_EQ(bytes_of(last), iota(4, 12));
        EXPECT_EQ(typed.holder()->raw_value_8(1), 6);  // element 0 of sample 1

        const nd::array stored = chunk.bytes_array();
        EXPECT_EQ(stored.ndim(), 2);
        EXPECT_EQ(bytes_of(stored[2]), iota(4, 12));
        EXPECT_THROW(stored.holder()->raw_value_8(0), nd::non_numeric_dtype);

        const nd::array shapes = chunk.shapes_array(nd::dtype::uint8);
        EXPECT_EQ(extents(shapes[0].shape()), (std::vector<std::int64_t>{2, 3}));
        EXPECT_EQ(extents(shapes[2].shape()), (std::vector<std::int64_t>{4, 1}));
        EXPECT_EQ(extents(chunk.sample_shape(1, nd::dtype::uint8).shape()), (std::vector<std::int64_t>{2, 3}));

        // Two takes of one sample share the payload.
        EXPECT_EQ(chunk.sample(0, nd::dtype::uint8).data().data(), chunk.sample(0, nd::dtype::uint8).data().data());
    }
}

TEST(loaded_chunk, scalars_empty_chunks_and_lifetime) {
    const auto scalars = chunk_format::build_chunk(of_values<float>({1, 2, 3}, {3}, nd::dtype::float32),
                                                   compression::null, compression::null);
    nd::array typed;
    {
        const auto chunk = load_chunk(base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(scalars)), 3,
                                      nd::dtype::float32, compression::null);
        typed = chunk.typed_array(nd::dtype::float32);
    }
    // The chunk value is gone; the array keeps the payload alive.
    EXPECT_EQ(typed.ndim(), 1);
    EXPECT_TRUE(typed[1].shape().empty());
    EXPECT_EQ(typed[2].value<float>(0), 3.0f);

    const auto none = chunk_format::build_chunk(of_bytes({}, {0, 2}), compression::lz4, compression::null);
    const auto empty = load_chunk(base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(none)), 2,
                                  nd::dtype::uint8, compression::lz4);
    EXPECT_EQ(empty.sample_count(), 0u);
    EXPECT_EQ(empty.typed_array(nd::dtype::uint8).ndim(), 1);
    EXPECT_EQ(empty.tables->offsets, (std::vector<std::uint32_t>{18, 18, 18}));
}

TEST(loaded_chunk, doubly_compressed_masks_are_read_raw) {
    // Sample lz4 inside chunk lz4: the samples sit raw in the LZ4 payload, as the writer stores them.
    const std::vector<std::uint8_t> mask = {1, 0, 0, 1, 1, 1};
    const auto bytes = chunk_format::build_chunk(of_bytes(mask, {1, 2, 3}, nd::dtype::boolean), compression::lz4,
                                                 compression::lz4);
    const auto chunk = load_chunk(base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(bytes)), 1,
                                  nd::dtype::boolean, compression::lz4);
    const auto effective = chunk_format::impl::effective_sample_compression(compression::lz4, compression::lz4);
    EXPECT_EQ(effective, compression::null);
    const auto stored = chunk.sample_bytes(0);
    const auto sample = chunk_format::decompress_sample(stored.data(), chunk.tables->sample_shape(0), false,
                                                       nd::dtype::boolean, effective);
    EXPECT_EQ(bytes_of(sample), mask);
}

TEST(loaded_chunk, damaged_chunks_are_refused) {
    auto whole = three_samples(compression::null);
    const auto cut = whole.subrange(0, whole.size() - 1);
    try {
        load_chunk(cut, 3, nd::dtype::uint8, compression::null);
        ADD_FAILURE();
    } catch (const chunk_format::invalid_chunk& e) {
        EXPECT_STREQ(e.what(), "Chunk samples need 16 payload bytes, the chunk holds 15");
    }
    auto packed = three_samples(compression::lz4);
    std::vector<std::uint8_t> damaged(packed.data(), packed.data() + packed.size());
    damaged[66] = 20;  // the block now claims 20 raw bytes where the runs need 16
    EXPECT_THROW(load_chunk(base::read_buffer(std::make_shared<std::vector<std::uint8_t>>(damaged)), 3,
                            nd::dtype::uint8, compression::lz4),
                 codecs::lz4_error);
    try {
        load_chunk(whole, 3, nd::dtype::uint8, compression::bmp);
        ADD_FAILURE();
    } catch (const chunk_format::invalid_chunk& e) {
        EXPECT_STREQ(e.what(), "Chunk compression bmp has no reader");
    }
}

}  // namespace
