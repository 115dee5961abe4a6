#include "format/codecs/png.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "format/codecs/exception.hpp"
#include "../fixtures/png.hpp"

namespace {

using test_fixtures::png_spec;
using test_fixtures::write_png;

std::vector<std::uint8_t> iota_bytes(std::size_t n, int start = 1) {
    std::vector<std::uint8_t> out(n);
    std::iota(out.begin(), out.end(), static_cast<std::uint8_t>(start));
    return out;
}

TEST(png_codec, encode_decode_round_trips) {
    struct layout { std::uint32_t channels; std::uint32_t bytes_per_sample; };
    for (const layout l : {layout{1, 1}, layout{2, 1}, layout{3, 1}, layout{4, 1}, layout{1, 2}, layout{3, 2}}) {
        SCOPED_TRACE(testing::Message() << l.channels << " channels, " << l.bytes_per_sample << " bytes");
        const auto pixels = iota_bytes(3 * 2 * l.channels * l.bytes_per_sample);
        const auto encoded = codecs::png_encode(3, 2, l.channels, pixels.data(), pixels.size());
        const auto header = codecs::png_read_header(encoded.data(), encoded.size());
        EXPECT_EQ(header.width, 3u);
        EXPECT_EQ(header.height, 2u);
        EXPECT_EQ(header.channels, l.channels);
        const auto image = codecs::png_decode(encoded.data(), encoded.size());
        EXPECT_EQ(image.width, 3u);
        EXPECT_EQ(image.height, 2u);
        EXPECT_EQ(image.channels, l.channels);
        EXPECT_EQ(image.bit_depth, 8 * l.bytes_per_sample);
        EXPECT_EQ(image.data, pixels);  // 16-bit samples stay little-endian both ways
    }
}

TEST(png_codec, sixteen_bit_grey_is_little_endian) {
    const auto encoded = write_png({2, 1, 16, PNG_COLOR_TYPE_GRAY}, {{0x12, 0x34, 0xAB, 0xCD}});
    const auto image = codecs::png_decode(encoded.data(), encoded.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{0x34, 0x12, 0xCD, 0xAB}));
}

TEST(png_codec, one_bit_grey_and_palette_expand_to_bytes) {
    // Width 10: bits 1011001110 (two packed bytes per row).
    const auto grey = write_png({10, 1, 1, PNG_COLOR_TYPE_GRAY}, {{0b10110011, 0b10000000}});
    auto image = codecs::png_decode(grey.data(), grey.size());
    EXPECT_EQ(image.channels, 1u);
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{255, 0, 255, 255, 0, 0, 255, 255, 255, 0}));

    const std::vector<png_color> palette = {{10, 20, 30}, {40, 50, 60}};
    const auto indexed = write_png({3, 1, 8, PNG_COLOR_TYPE_PALETTE, false, palette}, {{1, 0, 1}});
    image = codecs::png_decode(indexed.data(), indexed.size());
    // Palette images decode to RGB, and their header says so, so the two always agree.
    EXPECT_EQ(image.channels, 3u);
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{40, 50, 60, 10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(codecs::png_read_header(indexed.data(), indexed.size()).channels, 3);
}

TEST(png_codec, interlaced_matches_its_plain_twin) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (int r = 0; r < 9; ++r) {
        rows.push_back(iota_bytes(9 * 3, r * 7));
    }
    const auto plain = write_png({9, 9, 8, PNG_COLOR_TYPE_RGB}, rows);
    const auto interlaced = write_png({9, 9, 8, PNG_COLOR_TYPE_RGB, true}, rows);
    EXPECT_EQ(codecs::png_decode(interlaced.data(), interlaced.size()).data,
              codecs::png_decode(plain.data(), plain.size()).data);
}

TEST(png_codec, cut_off_images) {
    std::vector<std::vector<std::uint8_t>> rows;
    std::mt19937 random(3);
    for (int r = 0; r < 64; ++r) {
        std::vector<std::uint8_t> row(64);
        for (auto& b : row) b = static_cast<std::uint8_t>(random());
        rows.push_back(row);
    }
    auto plain = write_png({64, 64, 8, PNG_COLOR_TYPE_GRAY}, rows);
    plain.resize(plain.size() / 2);
    const auto image = codecs::png_decode(plain.data(), plain.size());
    // Non-interlaced: the rows read are kept, the rest are zero.
    ASSERT_EQ(image.data.size(), 64u * 64u);
    EXPECT_EQ(std::vector<std::uint8_t>(image.data.begin(), image.data.begin() + 64), rows[0]);
    EXPECT_EQ(image.data.back(), 0);

    auto interlaced = write_png({64, 64, 8, PNG_COLOR_TYPE_GRAY, true}, rows);
    interlaced.resize(interlaced.size() / 2);
    EXPECT_TRUE(codecs::png_decode(interlaced.data(), interlaced.size()).data.empty());
}

TEST(png_codec, not_png_gives_nothing) {
    const std::vector<std::uint8_t> junk = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const auto image = codecs::png_decode(junk.data(), junk.size());
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_TRUE(image.data.empty());
    const auto header = codecs::png_read_header(junk.data(), junk.size());
    EXPECT_EQ(header.width, 0u);
    EXPECT_EQ(header.channels, 0);
}

TEST(png_codec, encoder_refuses_layouts_it_cannot_store) {
    const auto pixels = iota_bytes(48);
    EXPECT_TRUE(codecs::png_encode(2, 0, 3, pixels.data(), 0).empty());
    struct bad_case { std::uint32_t width, height, channels; std::size_t size; const char* message; };
    const bad_case cases[] = {
        // float32 pixels: four bytes per value.
        {2, 2, 3, 48, "PNG can't store 48 bytes as 2x2 pixels of 3 channels: it takes 1 to 4 channels of 8 or 16 bits"},
        {2, 2, 5, 20, "PNG can't store 20 bytes as 2x2 pixels of 5 channels: it takes 1 to 4 channels of 8 or 16 bits"},
        {2, 2, 3, 11, "PNG can't store 11 bytes as 2x2 pixels of 3 channels: it takes 1 to 4 channels of 8 or 16 bits"},
    };
    for (const bad_case& c : cases) {
        try {
            codecs::png_encode(c.width, c.height, c.channels, pixels.data(), c.size);
            ADD_FAILURE() << c.message;
        } catch (const codecs::unsupported_png_format& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
