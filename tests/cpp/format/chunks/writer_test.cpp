#include "format/chunks/writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "arrays.hpp"
#include "format/chunks/exception.hpp"
#include "format/codecs/jpeg.hpp"
#include "format/codecs/lz4.hpp"
#include "format/codecs/png.hpp"
#include "nd/exception.hpp"

namespace {

using codecs::compression;
using namespace test_arrays;


std::vector<std::uint8_t> version_prefix() { return {5, '4', '.', '2', '.', '6'}; }

TEST(chunk_writers, worked_examples) {
    const auto three_header = [] {
        auto h = version_prefix();
        const auto w = words({2, 3, 2, 3, 1, 4, 1, 2, 2, 6, 0, 1, 4, 12, 2});
        h.insert(h.end(), w.begin(), w.end());
        return h;
    }();
    const auto add_three = [](chunk_format::chunk_writer& w) {
        w.add_sample(of_bytes(iota(6, 0), {2, 3}));
        w.add_sample(of_bytes(iota(6, 6), {2, 3}));
        w.add_sample(of_bytes(iota(4, 12), {4, 1}));
    };
    auto plain = chunk_format::make_chunk_writer(compression::null, compression::null);
    add_three(*plain);
    const auto chunk = plain->build();
    ASSERT_EQ(chunk.size(), 82u);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin(), chunk.begin() + 66), three_header);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk.begin() + 66, chunk.end()), iota(16));

    auto packed = chunk_format::make_chunk_writer(compression::lz4, compression::lz4);
    add_three(*packed);
    const auto packed_chunk = packed->build();
    EXPECT_EQ(std::vector<std::uint8_t>(packed_chunk.begin(), packed_chunk.begin() + 66), three_header);
    EXPECT_EQ(std::vector<std::uint8_t>(packed_chunk.begin() + 66, packed_chunk.begin() + 70), words({16}));
    EXPECT_EQ(codecs::lz4_decompress(packed_chunk.data() + 66, packed_chunk.size() - 66, 1), iota(16));

    // Five float32 scalars as one batch.
    const auto scalars = chunk_format::build_chunk(of_values<float>({1, 2, 3, 4, 5}, {5}, nd::dtype::float32),
                                                   compression::null, compression::null);
    EXPECT_EQ(scalars.size(), 54u);
    EXPECT_EQ(std::vector<std::uint8_t>(scalars.begin() + 6, scalars.begin() + 34), words({1, 1, 4, 1, 4, 0, 4}));

    EXPECT_EQ(chunk_format::build_chunk(of_bytes({}, {0, 3}), compression::null, compression::null).size(), 18u);
}

TEST(chunk_writers, scalars_none_and_sizes) {
    auto plain = chunk_format::make_chunk_writer(compression::null, compression::null);
    plain->add_array(nd::array::scalar<std::int32_t>(7));
    EXPECT_TRUE(plain->tables().shapes().front().shape.empty());

    auto compressed = chunk_format::make_chunk_writer(compression::null, compression::lz4);
    compressed->add_array(nd::array::scalar<std::int32_t>(7));
    EXPECT_EQ(compressed->tables().shapes().front().shape, (std::vector<std::int64_t>{1}));

    auto with_none = chunk_format::make_chunk_writer(compression::null, compression::null);
    with_none->add_sample(of_bytes(iota(4), {2, 2}));
    with_none->add_sample(nd::make_none_array(nd::dtype::uint8, 1));
    EXPECT_EQ(with_none->tables().shapes().back().shape, (std::vector<std::int64_t>{0, 0}));

    auto lz4 = chunk_format::make_chunk_writer(compression::lz4, compression::null);
    EXPECT_EQ(lz4->size(), 20u);
    EXPECT_TRUE(lz4->take_bytes().empty());

    EXPECT_THROW(plain->add_array(nd::array()), nd::invalid_operation);
}

TEST(chunk_writers, compressed_sample_shapes) {
    struct shape_case { const char* what; compression code; std::vector<std::uint8_t> bytes; std::vector<std::int64_t> shape; };
    const auto pixels = iota(2 * 3 * 3);
    const auto png = codecs::png_encode(3, 2, 3, pixels.data(), pixels.size());
    std::vector<std::uint8_t> jpeg;
    codecs::jpeg_encode(pixels.data(), pixels.size(), 3, 2, jpeg);
    const std::string ascii = "solid m\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\n"
                              "facet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\nendsolid m\n";
    std::vector<std::uint8_t> binary(84 + 250, 0);
    binary[80] = 5;
    const auto block = codecs::lz4_compress(pixels.data(), pixels.size());
    const std::vector<shape_case> cases = {
        {"png", compression::png, png, {2, 3, 3}},
        {"jpeg", compression::jpeg, jpeg, {2, 3, 3}},
        {"png bytes in a jpeg column", compression::jpeg, png, {2, 3, 3}},
        {"png bytes in an lz4 column", compression::lz4, png, {2, 3, 3}},
        {"lz4", compression::lz4, block, {1}},
        {"nifti", compression::nii, {1, 2, 3}, {1}},
        {"dicom", compression::dcm, {1, 2, 3}, {1}},
        {"ascii stl", compression::stl, {ascii.begin(), ascii.end()}, {2, 3, 3}},
        {"binary stl", compression::stl, binary, {5, 3, 3}},
    };
    for (const shape_case& c : cases) {
        auto writer = chunk_format::make_chunk_writer(compression::null, c.code);
        writer->add_sample(encoded(c.bytes));
        EXPECT_EQ(writer->tables().shapes().front().shape, c.shape) << c.what;
        EXPECT_EQ(writer->take_bytes(), c.bytes) << c.what;  // stored as they are
    }
}

TEST(chunk_writers, refusals) {
    const auto message_of = [](compression code, const nd::array& sample) -> std::string {
        try {
            chunk_format::make_chunk_writer(compression::null, code)->add_sample(sample);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    EXPECT_EQ(message_of(compression::tif, encoded({1, 2, 3})),
              "It is not possible to detect sample shape from the compression header: tif");
    EXPECT_EQ(message_of(compression::tif, of_bytes(iota(4), {2, 2})), "Compression type is not supported: tif");
    // Bytes that no decoder reads back are refused when written, not stored as good.
    EXPECT_EQ(message_of(compression::jpeg, encoded({1, 2, 3, 4})),
              "Bytes of 4 are not a jpeg image the engine can read back");
    EXPECT_EQ(message_of(compression::lz4, encoded({0x89, 'P', 'N', 'G', 0x0D, 0x0A})),
              "Bytes of 6 are not LZ4 data the engine can read back: "
              "LZ4 block claims 1196314761 bytes, more than its 2 compressed bytes can hold");
    EXPECT_EQ(message_of(compression::png, of_values<float>(std::vector<float>(12), {2, 2, 3}, nd::dtype::float32)),
              "PNG can't store 48 bytes as 2x2 pixels of 3 channels: it takes 1 to 4 channels of 8 or 16 bits");
    EXPECT_EQ(message_of(compression::png, of_bytes(iota(4), {4})), "A png image is an array of 2 or 3 dimensions, not 1");
    EXPECT_EQ(message_of(compression::jpeg, of_values<std::uint16_t>(std::vector<std::uint16_t>(4), {2, 2}, nd::dtype::uint16)),
              "A jpeg image holds uint8 pixels, not uint16");

    auto writer = chunk_format::make_chunk_writer(compression::null, compression::null);
    writer->add_sample(of_bytes(iota(6), {2, 3}));
    try {
        writer->add_sample(of_bytes(iota(4), {4}));
        ADD_FAILURE();
    } catch (const chunk_format::dimensions_mismatch& e) {
        EXPECT_STREQ(e.what(), "Can't append array with dimensions '1' to tensor with dimensions '2'");
    }
}

}  // namespace
