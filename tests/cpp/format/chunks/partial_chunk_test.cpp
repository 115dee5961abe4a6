#include "format/chunks/partial_chunk.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"

#include <future>

#include "arrays.hpp"
#include "fake_reader.hpp"
#include "format/chunks/exception.hpp"
#include "format/chunks/writer.hpp"

namespace {

using format_test::wait;
using chunk_format::impl::chunk_source;
using chunk_format::impl::partial_chunk;
using codecs::compression;
using test_readers::counting_reader;
using namespace test_arrays;


chunk_source source_of(std::shared_ptr<counting_reader> reader, std::uint32_t samples, compression sample) {
    chunk_source s;
    s.reader = std::move(reader);
    s.key = "c";
    s.expected_samples = samples;
    s.dtype = nd::dtype::uint8;
    s.sample_compression = sample;
    return s;
}

class partial_chunk_reader : public ::testing::Test {
protected:
    void SetUp() override { async_test::the_runtime(); }
};

TEST(fetch_ranges, split_near_the_middle_at_sample_boundaries) {
    using ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_EQ(chunk_format::impl::fetch_ranges({0, 10, 20, 30}, 100), (ranges{{0, 3}}));
    EXPECT_EQ(chunk_format::impl::fetch_ranges({0, 60, 120, 180, 240}, 100), (ranges{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
    EXPECT_EQ(chunk_format::impl::fetch_ranges({0, 500, 510}, 100), (ranges{{0, 1}, {1, 2}}));
    EXPECT_EQ(chunk_format::impl::fetch_ranges({0, 40, 80, 120, 160}, 100), (ranges{{0, 2}, {2, 4}}));
}

TEST_F(partial_chunk_reader, reads_the_header_then_only_the_ranges_asked_for) {
    auto writer = chunk_format::make_chunk_writer(compression::null, compression::null);
    for (int s = 0; s < 4; ++s) {
        writer->add_sample(of_bytes(iota(6, s * 10), {2, 3}));
    }
    auto reader = std::make_shared<counting_reader>(writer->build());
    partial_chunk chunk(source_of(reader, 4, compression::null));
    const nd::array sample = wait(chunk.request_sample(2));
    EXPECT_EQ(bytes_of(sample), iota(6, 20));
    EXPECT_EQ(sample.shape().size(), 2u);
    EXPECT_EQ(reader->reads.load(), 2);  // the header, then the one fetch range
    EXPECT_EQ(bytes_of(wait(chunk.request_sample_bytes(3))), iota(6, 30));
    EXPECT_EQ(reader->reads.load(), 2);  // the same range, read once
    EXPECT_EQ(wait(chunk.request_shapes()).size(), 4);
    try {
        wait(chunk.request_sample_bytes(4));
        ADD_FAILURE();
    } catch (const chunk_format::chunk_corrupted& e) {
        EXPECT_STREQ(e.what(), "chunk id encoder is corrupted");
    }
}

TEST_F(partial_chunk_reader, headers_longer_than_the_first_read) {
    // Alternating shapes give one shape run per sample: 6000 runs of 3 words pass 32 KiB.
    auto writer = chunk_format::make_chunk_writer(compression::null, compression::null);
    for (int s = 0; s < 6000; ++s) {
        writer->add_sample(of_bytes({static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)},
                                    s % 2 ? qen::shape{1, 2} : qen::shape{2, 1}));
    }
    auto reader = std::make_shared<counting_reader>(writer->build());
    partial_chunk chunk(source_of(reader, 6000, compression::null));
    const nd::array sample = wait(chunk.request_sample(5999));
    EXPECT_EQ(bytes_of(sample), (std::vector<std::uint8_t>{static_cast<std::uint8_t>(5999), 5999 >> 8}));
    EXPECT_EQ(sample.shape()[0], 1);
    EXPECT_GE(reader->reads.load(), 3);
}

TEST_F(partial_chunk_reader, compressed_samples_and_failures) {
    const auto pixels = iota(2 * 3 * 3);
    auto writer = chunk_format::make_chunk_writer(compression::null, compression::png);
    writer->add_sample(of_bytes(pixels, {2, 3, 3}));
    partial_chunk images(source_of(std::make_shared<counting_reader>(writer->build()), 1, compression::png));
    EXPECT_EQ(bytes_of(wait(images.request_sample(0))), pixels);

    auto failing = std::make_shared<counting_reader>(std::vector<std::uint8_t>{}, true);
    partial_chunk missing(source_of(failing, 1, compression::null));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(wait(missing.request_sample(0)), std::runtime_error);
    }
    EXPECT_EQ(failing->reads.load(), 1);
}

}  // namespace
