// PNG fixtures written with libpng at run time: colour types, bit depths, palettes, interlacing.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace test_fixtures {

struct png_spec {
    std::uint32_t width;
    std::uint32_t height;
    int bit_depth;
    int color_type;
    bool interlaced = false;
    std::vector<png_color> palette = {};
};

inline void append_png_bytes(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Write `rows` (packed as libpng expects, 16-bit samples big-endian) as a PNG.
inline std::vector<std::uint8_t> write_png(const png_spec& spec, std::vector<std::vector<std::uint8_t>> rows) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed to write a fixture");
    }
    png_set_write_fn(png, &out, append_png_bytes, nullptr);
    png_set_compression_buffer_size(png, 256);  // many small IDAT chunks, so cut-off files keep some
    png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) {
        png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    for (auto& row : rows) {
        pointers.push_back(row.data());
    }
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace test_fixtures
