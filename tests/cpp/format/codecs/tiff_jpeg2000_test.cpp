#include "format/codecs/exception.hpp"
#include "format/codecs/jpeg2000.hpp"
#include "format/codecs/tiff.hpp"

#include <openjpeg.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include "../fixtures/images.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

TEST(tiff_codec, rgb_strips_and_tiles) {
    const auto pixels = pattern(4 * 3 * 3);
    auto file = test_fixtures::write_tiff({4, 3}, pixels);
    auto image = codecs::tiff_decode(file.data(), file.size());
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.data, pixels);

    const auto big = pattern(40 * 40 * 3);
    const auto one_strip = codecs::tiff_decode(test_fixtures::write_tiff({40, 40}, big).data(), test_fixtures::write_tiff({40, 40}, big).size());
    EXPECT_EQ(one_strip.data, big);
    test_fixtures::tiff_spec strips{40, 40};
    strips.rows_per_strip = 2;
    auto strip_file = test_fixtures::write_tiff(strips, big);
    EXPECT_EQ(codecs::tiff_decode(strip_file.data(), strip_file.size()).data, big);
    test_fixtures::tiff_spec tiled{40, 40};
    tiled.tile = 16;  // edge tiles are clipped
    auto tile_file = test_fixtures::write_tiff(tiled, big);
    EXPECT_EQ(codecs::tiff_decode(tile_file.data(), tile_file.size()).data, big);
}

TEST(tiff_codec, grey_palette_and_orientation) {
    test_fixtures::tiff_spec grey{3, 2};
    grey.samples = 1, grey.bits = 16, grey.photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<std::uint8_t> wide(3 * 2 * 2);
    for (int i = 0; i < 6; ++i) {
        const std::uint16_t v = static_cast<std::uint16_t>(i * 10000);
        std::memcpy(&wide[i * 2], &v, 2);
    }
    auto file = test_fixtures::write_tiff(grey, wide);
    auto image = codecs::tiff_decode(file.data(), file.size());
    ASSERT_EQ(image.data.size(), 6u);  // one byte per pixel
    EXPECT_EQ(image.data[5], 50000 >> 8);

    test_fixtures::tiff_spec indexed{2, 1};
    indexed.samples = 1, indexed.photometric = PHOTOMETRIC_PALETTE;
    std::vector<std::uint16_t> palette(3 * 256, 0);
    palette[1] = 0xFFFF, palette[256 + 1] = 0x8080, palette[512 + 1] = 0x1010;
    file = test_fixtures::write_tiff(indexed, {1, 0}, &palette);
    image = codecs::tiff_decode(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{255, 128, 16, 0, 0, 0}));

    test_fixtures::tiff_spec flipped{1, 4};
    flipped.samples = 1, flipped.photometric = PHOTOMETRIC_MINISBLACK, flipped.orientation = ORIENTATION_BOTLEFT;
    flipped.rows_per_strip = 2;
    file = test_fixtures::write_tiff(flipped, {10, 20, 30, 40});
    image = codecs::tiff_decode(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{40, 30, 20, 10}));
}

TEST(tiff_codec, not_a_tiff) {
    const std::vector<std::uint8_t> junk = {0x49, 0x49, 0x2A, 0x00, 1, 2};
    EXPECT_THROW(codecs::tiff_decode(junk.data(), junk.size()), codecs::exception);
}

}  // namespace

namespace {

TEST(jpeg2000_codec, decodes_to_eight_bits) {
    std::vector<std::int32_t> rgb(4 * 4 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::int32_t>(i * 5);
    auto file = test_fixtures::encode_jpeg2000(4, 4, 3, 8, OPJ_CLRSPC_SRGB, OPJ_CODEC_JP2, rgb);
    auto image = codecs::jpeg2000_decode(file.data(), file.size());
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 4u);
    ASSERT_EQ(image.data.size(), 48u);
    for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_EQ(image.data[i], rgb[i]);

    std::vector<std::int32_t> grey12 = {0, 4095, 16, 2048};
    file = test_fixtures::encode_jpeg2000(2, 2, 1, 12, OPJ_CLRSPC_GRAY, OPJ_CODEC_JP2, grey12);
    image = codecs::jpeg2000_decode(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{0, 255, 1, 128}));

    std::vector<std::int32_t> grey16 = {0, 65535, 256, 512};
    file = test_fixtures::encode_jpeg2000(2, 2, 1, 16, OPJ_CLRSPC_GRAY, OPJ_CODEC_J2K, grey16);
    image = codecs::jpeg2000_decode_codestream(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{0, 255, 1, 2}));

    std::vector<std::int32_t> rgba(2 * 1 * 4, 77);
    file = test_fixtures::encode_jpeg2000(2, 1, 4, 8, OPJ_CLRSPC_SRGB, OPJ_CODEC_JP2, rgba);
    EXPECT_EQ(codecs::jpeg2000_decode(file.data(), file.size()).data, std::vector<std::uint8_t>(8, 77));
}

TEST(jpeg2000_codec, refusals) {
    std::vector<std::int32_t> two(2 * 2 * 2, 9);
    auto file = test_fixtures::encode_jpeg2000(2, 2, 2, 8, OPJ_CLRSPC_UNSPECIFIED, OPJ_CODEC_JP2, two);
    try {
        codecs::jpeg2000_decode(file.data(), file.size());
        ADD_FAILURE();
    } catch (const codecs::exception& e) {
        EXPECT_STREQ(e.what(), "JPEG 2000 image of 2 components in colour space 0 can't be converted");
    }
    const std::vector<std::uint8_t> junk(40, 7);
    try {
        codecs::jpeg2000_decode(junk.data(), junk.size());
        ADD_FAILURE();
    } catch (const codecs::exception& e) {
        EXPECT_STREQ(e.what(), "JPEG 2000 header can't be read from 40 bytes");
    }
    std::vector<std::int32_t> grey(16 * 16, 100);
    file = test_fixtures::encode_jpeg2000(16, 16, 1, 8, OPJ_CLRSPC_GRAY, OPJ_CODEC_JP2, grey);
    file.resize(file.size() - 20);
    EXPECT_THROW(codecs::jpeg2000_decode(file.data(), file.size()), codecs::exception);
}

}  // namespace
