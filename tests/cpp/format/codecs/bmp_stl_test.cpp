#include "format/codecs/bmp.hpp"
#include "format/codecs/exception.hpp"
#include "format/codecs/stl.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A bottom-up BMP whose stored row k holds bytes 16·k + i (padding 0xEE, never copied).
std::vector<std::uint8_t> bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t info = 40) {
    const std::uint32_t offset = 14 + info;
    const std::uint32_t row = static_cast<std::uint32_t>(std::abs(width)) * (bits / 8);
    const std::uint32_t stride = (row + 3) / 4 * 4;
    std::vector<std::uint8_t> b(offset + stride * static_cast<std::uint32_t>(std::abs(height)), 0xEE);
    std::fill(b.begin(), b.begin() + offset, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 10, offset);
    put32(b, 14, info);
    put32(b, 18, static_cast<std::uint32_t>(width));
    put32(b, 22, static_cast<std::uint32_t>(height));
    put16(b, 28, bits);
    if (info >= 124) {
        put32(b, 54, 0x00FF0000), put32(b, 58, 0x0000FF00), put32(b, 62, 0x000000FF), put32(b, 66, 0xFF000000);
        put32(b, 70, 0x73524742);
    }
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(std::abs(height)); ++k) {
        for (std::uint32_t i = 0; i < row; ++i) {
            b[offset + k * stride + i] = static_cast<std::uint8_t>(16 * k + i);
        }
    }
    return b;
}

TEST(bmp_codec, decodes_bottom_up_rows) {
    auto file = bmp(3, 2, 24);  // rows of 9 bytes, 3 padding bytes each
    auto image = codecs::bmp_decode(file.data(), file.size());
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // Output row 0 is stored row 1; each BGR pixel becomes RGB.
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{18, 17, 16, 21, 20, 19, 24, 23, 22, 2, 1, 0, 5, 4, 3, 8, 7, 6}));

    file = bmp(5, 1, 8);
    image = codecs::bmp_decode(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));

    file = bmp(1, 1, 32, 124);
    image = codecs::bmp_decode(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{2, 1, 0, 3}));
}

TEST(bmp_codec, refusals) {
    struct refusal { std::vector<std::uint8_t> file; std::string message; };
    auto rgba_masks = bmp(1, 1, 32, 124);
    put32(rgba_masks, 54, 0x000000FF);
    auto not_srgb = bmp(1, 1, 32, 124);
    put32(not_srgb, 70, 0x57696E20);
    auto truncated = bmp(4, 4, 24);
    truncated.resize(truncated.size() - 1);
    const std::vector<refusal> cases = {
        {{'P', 'K', 3, 4}, "Error! Unrecognized file format."},
        {bmp(1, 1, 32, 40), "Error! Unrecognized file format."},
        {rgba_masks, "Unexpected color mask format! The program expects the pixel data to be in the BGRA format."},
        {not_srgb, "Unexpected color space type! The program expects sRGB values"},
        {bmp(2, -2, 24), "The program can treat only BMP images with the origin in the bottom left corner!"},
        {bmp(2, 2, 16), "Unsupported BMP image pixel format!"},
        {truncated, "BMP of 4x4 pixels needs 102 bytes, the sample has 101"},
        {{'B', 'M', 0, 0, 0}, "BMP of 5 bytes is shorter than its 30-byte header"},
    };
    for (const refusal& r : cases) {
        try {
            codecs::bmp_decode(r.file.data(), r.file.size());
            ADD_FAILURE() << r.message;
        } catch (const codecs::exception& e) {
            EXPECT_EQ(e.what(), r.message);
        }
    }
}

std::vector<std::uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

TEST(stl_codec, binary_and_ascii) {
    std::vector<std::uint8_t> binary(84 + 50, 0);
    put32(binary, 80, 1);
    const float vertices[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::memcpy(binary.data() + 84 + 12, vertices, sizeof vertices);
    auto mesh = codecs::stl_decode(binary.data(), binary.size());
    EXPECT_EQ(mesh.faces, 1u);
    EXPECT_EQ(mesh.vertices, (std::vector<float>{2, -1, 3, 5, -4, 6, 8, -7, 9}));

    std::vector<std::uint8_t> empty(84, 0);
    EXPECT_EQ(codecs::stl_decode(empty.data(), empty.size()).faces, 0u);

    const auto ascii = text(
        "solid x\n facet normal 0 0 1\n  outer loop\n   vertex 1 2 3\n   vertex 4 5 6\n\tvertex 7 8 9\n"
        "  endloop\n endfacet\n facet normal 0 0 1\n vertex 1 1 1\n vertex 2 2 2\n vertex 3 3 3\n"
        " vertex 4 4 4\nendsolid x\n");
    mesh = codecs::stl_decode(ascii.data(), ascii.size());
    EXPECT_EQ(mesh.faces, 2u);
    ASSERT_EQ(mesh.vertices.size(), 7u * 3u);  // the unfinished third triangle's vertex stays
    EXPECT_EQ(std::vector<float>(mesh.vertices.begin(), mesh.vertices.begin() + 3), (std::vector<float>{2, -1, 3}));
    EXPECT_EQ(codecs::stl_triangle_count(ascii.data(), ascii.size()), 2u);
}

TEST(stl_codec, short_binary_is_refused) {
    std::vector<std::uint8_t> binary(84 + 50, 0);
    put32(binary, 80, 5);
    try {
        codecs::stl_decode(binary.data(), binary.size());
        ADD_FAILURE();
    } catch (const codecs::truncated_sample& e) {
        EXPECT_STREQ(e.what(), "Binary STL announces 5 triangles, its 134 bytes hold 1");
    }
    EXPECT_EQ(codecs::stl_triangle_count(binary.data(), binary.size()), 5u);
    EXPECT_THROW(codecs::stl_decode(binary.data(), 40), codecs::truncated_sample);
}

}  // namespace
