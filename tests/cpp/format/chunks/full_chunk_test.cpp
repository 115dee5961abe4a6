#include "format/chunks/full_chunk.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"

#include <atomic>
#include <future>
#include <stdexcept>

#include "arrays.hpp"
#include "fake_reader.hpp"
#include "format/chunks/exception.hpp"
#include "format/chunks/writer.hpp"
#include "format/codecs/png.hpp"

namespace {

using format_test::wait;
using test_readers::counting_reader;
using chunk_format::impl::chunk_source;
using chunk_format::impl::full_chunk;
using codecs::compression;
using namespace test_arrays;


chunk_source source_of(std::shared_ptr<counting_reader> reader, std::uint32_t samples, nd::dtype dtype,
                       compression sample, compression chunk) {
    chunk_source s;
    s.reader = std::move(reader);
    s.key = "chunks/0";
    s.expected_samples = samples;
    s.dtype = dtype;
    s.sample_compression = sample;
    s.chunk_compression = chunk;
    return s;
}

class full_chunk_reader : public ::testing::Test {
protected:
    void SetUp() override { async_test::the_runtime(); }
};

TEST_F(full_chunk_reader, one_read_for_every_request) {
    auto writer = chunk_format::make_chunk_writer(compression::null, compression::null);
    writer->add_sample(of_bytes(iota(6, 0), {2, 3}));
    writer->add_sample(of_bytes(iota(4, 6), {4, 1}));
    auto reader = std::make_shared<counting_reader>(writer->build());
    auto chunk = std::make_unique<full_chunk>(source_of(reader, 2, nd::dtype::uint8, compression::null, compression::null));
    auto first = chunk->request_array();
    auto second = chunk->request_shapes();
    const nd::array samples = wait(std::move(first));
    const nd::array shapes = wait(std::move(second));
    EXPECT_EQ(reader->reads.load(), 1);
    EXPECT_EQ(bytes_of(samples[1]), iota(4, 6));
    EXPECT_EQ(shapes[1].shape().size(), 2u);
    EXPECT_EQ(bytes_of(wait(chunk->request_sample_bytes(0, {}))), iota(6, 0));
    EXPECT_EQ(reader->reads.load(), 1);
    EXPECT_GT(chunk->source().loaded_bytes->load(), 0u);
    chunk.reset();
    EXPECT_EQ(bytes_of(samples[0]), iota(6, 0));  // the array outlives the chunk
}

TEST_F(full_chunk_reader, a_failed_load_is_kept) {
    auto reader = std::make_shared<counting_reader>(std::vector<std::uint8_t>{}, true);
    full_chunk chunk(source_of(reader, 1, nd::dtype::uint8, compression::null, compression::null));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            wait(chunk.request_array());
            ADD_FAILURE();
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "no such key: chunks/0");
        }
    }
    EXPECT_EQ(reader->reads.load(), 1);

    auto damaged = std::make_shared<counting_reader>(std::vector<std::uint8_t>{5, '4', '.'});
    full_chunk broken(source_of(damaged, 1, nd::dtype::uint8, compression::null, compression::null));
    EXPECT_THROW(wait(broken.request_bytes()), chunk_format::exception);
}

TEST_F(full_chunk_reader, sample_compressed_and_doubly_compressed_chunks) {
    const auto pixels = iota(2 * 3 * 3);
    auto png_writer = chunk_format::make_chunk_writer(compression::null, compression::png);
    png_writer->add_sample(of_bytes(pixels, {2, 3, 3}));
    png_writer->add_sample(of_bytes(iota(2 * 3 * 3, 50), {2, 3, 3}));
    auto reader = std::make_shared<counting_reader>(png_writer->build());
    full_chunk images(source_of(reader, 2, nd::dtype::uint8, compression::png, compression::null));
    const nd::array decoded = wait(images.request_array());
    EXPECT_EQ(decoded.size(), 2);
    EXPECT_EQ(bytes_of(decoded[0]), pixels);
    EXPECT_EQ(bytes_of(wait(images.request_sample(1, {}))), iota(2 * 3 * 3, 50));

    const std::vector<std::uint8_t> mask = {1, 0, 1, 1};
    auto mask_bytes = chunk_format::build_chunk(of_bytes(mask, {1, 2, 2}, nd::dtype::boolean), compression::lz4,
                                                compression::lz4);
    full_chunk masks(source_of(std::make_shared<counting_reader>(mask_bytes), 1, nd::dtype::boolean, compression::lz4,
                               compression::lz4));
    EXPECT_EQ(bytes_of(wait(masks.request_sample(0, {}))), mask);
}

}  // namespace
