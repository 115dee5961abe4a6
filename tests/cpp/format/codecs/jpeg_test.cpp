#include "format/codecs/jpeg.hpp"

#include <cstdio>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <random>

#include "format/codecs/exception.hpp"

namespace {

// A CMYK JPEG written with libjpeg directly (the engine's encoder writes grey and RGB only).
std::vector<std::uint8_t> cmyk_jpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t cmyk[4]) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(width * 4);
    for (std::uint32_t x = 0; x < width; ++x) {
        std::copy(cmyk, cmyk + 4, row.begin() + x * 4);
    }
    while (info.next_scanline < height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out;
    codecs::jpeg_encode(pixels.data(), pixels.size(), width, height, out);
    return out;
}

TEST(jpeg_codec, colour_and_grey_round_trips) {
    const std::vector<std::uint8_t> rgb(4 * 3 * 3, 200);
    const auto colour = encode(rgb, 4, 3);
    const auto image = codecs::jpeg_decode(colour.data(), colour.size());
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 3u);
    ASSERT_EQ(image.data.size(), 36u);
    for (const auto b : image.data) {
        EXPECT_NEAR(b, 200, 3);
    }
    const auto header = codecs::jpeg_read_header(colour.data(), colour.size());
    EXPECT_EQ(header.width, 4u);
    EXPECT_EQ(header.components, 3u);

    const std::vector<std::uint8_t> grey(5 * 2, 90);
    const auto mono = encode(grey, 5, 2);
    EXPECT_EQ(codecs::jpeg_decode(mono.data(), mono.size()).data.size(), 10u);
}

TEST(jpeg_codec, cmyk_becomes_rgb) {
    const std::uint8_t white_ink[4] = {255, 255, 255, 255};  // C = 255, K = 255: byte 255
    auto jpeg = cmyk_jpeg(8, 8, white_ink);
    EXPECT_EQ(codecs::jpeg_read_header(jpeg.data(), jpeg.size()).components, 4u);
    auto image = codecs::jpeg_decode(jpeg.data(), jpeg.size());
    ASSERT_EQ(image.data.size(), 8u * 8u * 3u);
    for (const auto b : image.data) {
        EXPECT_NEAR(b, 255, 2);
    }
    const std::uint8_t no_key[4] = {30, 200, 90, 0};  // K = 0: byte 0 whatever C is
    jpeg = cmyk_jpeg(8, 8, no_key);
    image = codecs::jpeg_decode(jpeg.data(), jpeg.size());
    for (const auto b : image.data) {
        EXPECT_LE(b, 2);
    }
}

TEST(jpeg_codec, failures_give_no_data) {
    const std::vector<std::uint8_t> junk = {0xFF, 0xD8, 0xFF, 1, 2, 3};
    const auto image = codecs::jpeg_decode(junk.data(), junk.size());
    EXPECT_EQ(image.width, 0u);
    EXPECT_TRUE(image.data.empty());
    EXPECT_EQ(codecs::jpeg_read_header(junk.data(), junk.size()).width, 0u);

    // A stream cut off inside its scans is a failure, not an image with zero rows.
    std::mt19937 random(5);
    std::vector<std::uint8_t> noise(64 * 64 * 3);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    auto jpeg = encode(noise, 64, 64);
    jpeg.resize(jpeg.size() / 2);
    EXPECT_TRUE(codecs::jpeg_decode(jpeg.data(), jpeg.size()).data.empty());
}

TEST(jpeg_codec, encoder_channel_rule) {
    struct channel_case { std::size_t size; const char* message; };
    for (const channel_case c : {channel_case{16, "Unsuppoprted number of channels: 2"},
                                 channel_case{4, "Unsuppoprted number of channels: 0"},
                                 channel_case{32, "Unsuppoprted number of channels: 4"}}) {
        const std::vector<std::uint8_t> pixels(c.size, 1);
        try {
            encode(pixels, 4, 2);
            ADD_FAILURE() << c.message;
        } catch (const codecs::invalid_jpeg_channels& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_TRUE(encode({}, 0, 2).empty());
}

TEST(jpeg_codec, large_output_arrives_whole) {
    std::mt19937 random(9);
    std::vector<std::uint8_t> noise(128 * 128 * 3);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    const auto jpeg = encode(noise, 128, 128);
    ASSERT_GT(jpeg.size(), 4096u * 2);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg.back(), 0xD9);  // end of image
    EXPECT_EQ(codecs::jpeg_decode(jpeg.data(), jpeg.size()).data.size(), noise.size());
}

}  // namespace
