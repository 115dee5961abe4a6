#include "format/codecs/bmp.hpp"

#include <algorithm>

#include "format/codecs/exception.hpp"

namespace codecs {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

image_bytes bmp_decode(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 'B' || data[1] != 'M') {
        throw invalid_bmp_file("Error! Unrecognized file format.");
    }
    if (size < 30) {
        throw truncated_sample("BMP of {} bytes is shorter than its 30-byte header", size);
    }
    const std::uint32_t pixel_offset = le32(data + 10);
    const std::uint32_t info_size = le32(data + 14);
    const auto width = static_cast<std::int32_t>(le32(data + 18));
    const auto height = static_cast<std::int32_t>(le32(data + 22));
    const std::uint16_t bits = le16(data + 28);
    if (bits == 32) {
        if (info_size < 124) {
            throw invalid_bmp_file("Error! Unrecognized file format.");
        }
        if (size < 74) {
            throw truncated_sample("BMP of {} bytes is shorter than its 74-byte header", size);
        }
        if (le32(data + 54) != 0x00FF0000 || le32(data + 58) != 0x0000FF00 || le32(data + 62) != 0x000000FF ||
            le32(data + 66) != 0xFF000000) {
            throw bmp_unexpected_color_mask(
                "Unexpected color mask format! The program expects the pixel data to be in the BGRA format.");
        }
        if (le32(data + 70) != 0x73524742) {
            throw bmp_unexpected_color_space("Unexpected color space type! The program expects sRGB values");
        }
    }
    if (height < 0) {
        throw bmp_unexpected_orientation(
            "The program can treat only BMP images with the origin in the bottom left corner!");
    }
    const std::uint32_t b = bits / 8;
    if ((b != 1 && b != 3 && b != 4) || bits % 8 != 0) {
        throw bmp_unexpected_pixel_format("Unsupported BMP image pixel format!");
    }
    if (width < 0) {
        throw invalid_bmp_file("Error! Unrecognized file format.");
    }
    const std::uint64_t row = std::uint64_t(width) * b;
    const std::uint64_t stride = (row + 3) / 4 * 4;
    // stride × height can pass 2^64 for a forged header: compare without multiplying.
    const auto rows = static_cast<std::uint64_t>(height);
    const bool fits = pixel_offset <= size && (rows == 0 || stride <= (size - pixel_offset) / rows);
    if (!fits) {
        const std::uint64_t needed =
            rows != 0 && stride > (UINT64_MAX - pixel_offset) / rows ? UINT64_MAX : pixel_offset + stride * rows;
        throw truncated_sample("BMP of {}x{} pixels needs {} bytes, the sample has {}", width, height, needed, size);
    }
    image_bytes out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.data.assign(row * std::uint64_t(height), 0);
    if (out.data.empty()) {
        return out;  // no pixels: a zero width or height
    }
    for (std::uint32_t k = 0; k < out.height; ++k) {
        const std::uint8_t* src = data + pixel_offset + k * stride;
        std::uint8_t* dst = out.data.data() + (out.height - 1 - k) * row;
        if (b == 1) {
            std::copy(src, src + row, dst);
            continue;
        }
        for (std::uint32_t x = 0; x < out.width; ++x, src += b, dst += b) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            if (b == 4) {
                dst[3] = src[3];
            }
        }
    }
    return out;
}

}  // namespace codecs
