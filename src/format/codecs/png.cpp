#include "format/codecs/png.hpp"

#include <png.h>

#include <fmt/format.h>

#include <csetjmp>
#include <cstring>
#include <limits>

#include "format/codecs/exception.hpp"
#include "format/codecs/log.hpp"

namespace codecs {
namespace {

// zlib never inflates more than about 1032 times; a header claiming more pixels than that is a
// lie, and trusting it would allocate gigabytes for a few bytes.
constexpr std::uint64_t max_inflation = 1100;

struct memory_reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t count) {
    auto* reader = static_cast<memory_reader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->position) {
        png_error(png, "PNG input buffer is incomplete");
    }
    std::memcpy(out, reader->data + reader->position, count);
    reader->position += count;
}

// libpng's messages go to the engine's log; a fatal one returns to the calling operation.
void on_error(png_structp png, png_const_charp message) {
    char line[256];
    std::snprintf(line, sizeof line, "libpng: %s", message);
    impl::log(impl::log_level::debug, line);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp message) {
    char line[256];
    std::snprintf(line, sizeof line, "libpng: %s", message);
    impl::log(impl::log_level::debug, line);
}

std::uint32_t channels_of(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_PALETTE: return 3;  // palettes are expanded to RGB
        default: return 4;
    }
}

struct read_structs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Create both structures; on failure log at `level` and return false.
    bool create(impl::log_level level) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
        if (png == nullptr) {
            impl::log(level, "libpng read structure allocation failed!");
            return false;
        }
        info = png_create_info_struct(png);
        if (info == nullptr) {
            impl::log(level, "libpng info structure allocation failed!");
            return false;
        }
        return true;
    }
    ~read_structs() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

enum class phase { header, pixels, done };

struct decode_state {
    png_image result;
    memory_reader reader;
    std::vector<png_bytep> rows;
    phase step = phase::header;
    int interlace = PNG_INTERLACE_NONE;
};

// Runs the libpng calls; returns normally after a libpng error too, with `state.step` telling
// how far it got. Holds no object with a destructor across the jump.
void run_decode(png_structp png, png_infop info, decode_state& state) {
    if (setjmp(png_jmpbuf(png))) {
        return;
    }
    png_set_read_fn(png, &state.reader, read_from_memory);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, color = 0;
    if (png_get_IHDR(png, info, &width, &height, &depth, &color, &state.interlace, nullptr, nullptr) == 0) {
        impl::log(impl::log_level::debug, "Could read image metadata from content.");
        return;
    }
    state.result.width = width;
    state.result.height = height;
    state.result.bit_depth = static_cast<std::uint32_t>(depth);
    if (width == 0 || height == 0) {
        state.step = phase::done;
        return;
    }
    if (color == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (depth == 16) {
        png_set_swap(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::uint64_t row_bytes = png_get_rowbytes(png, info);
    const std::uint64_t total = row_bytes * height;
    if (row_bytes == 0 || total / height != row_bytes ||
        total > (static_cast<std::uint64_t>(state.reader.size) + 1024) * max_inflation) {
        impl::log(impl::log_level::warning,
                  "PNG header claims more pixel bytes than its compressed data can hold");
        state.result.width = state.result.height = 0;
        return;
    }
    state.result.channels = png_get_channels(png, info);
    state.result.data.assign(total, 0);
    state.rows.resize(height);
    for (png_uint_32 r = 0; r < height; ++r) {
        state.rows[r] = state.result.data.data() + r * row_bytes;
    }
    state.step = phase::pixels;
    png_read_image(png, state.rows.data());
    state.step = phase::done;
    png_read_end(png, nullptr);
}

}  // namespace

png_image png_decode(const std::uint8_t* data, std::size_t size) noexcept {
    try {
        read_structs s;
        if (!s.create(impl::log_level::warning)) {
            return {};
        }
        decode_state state;
        state.reader = {data, size, 0};
        run_decode(s.png, s.info, state);
        if (state.step == phase::header) {
            return {};
        } else if (state.step == phase::pixels) {
            if (state.interlace != PNG_INTERLACE_NONE) {
                // Every pass touches every row: a cut-off interlaced image has no intact rows.
                impl::log(impl::log_level::warning, "Interlaced PNG ends inside its pixel data");
                state.result.data.clear();
            } else {
                impl::log(impl::log_level::warning,
                          "PNG ends inside its pixel data: the rows not read are left zero");
            }
        }
        return std::move(state.result);
    } catch (const std::exception& e) {
        impl::log(impl::log_level::warning, fmt::format("PNG decoding failed: {}", e.what()));
        return {};
    }
}

png_header png_read_header(const std::uint8_t* data, std::size_t size) noexcept {
    read_structs s;
    if (!s.create(impl::log_level::debug)) {
        return {};
    }
    memory_reader reader{data, size, 0};
    png_header header;
    png_header* out = &header;
    if (setjmp(png_jmpbuf(s.png))) {
        impl::log(impl::log_level::debug, "Could read image metadata from content.");
        return {};
    }
    png_set_read_fn(s.png, &reader, read_from_memory);
    png_read_info(s.png, s.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, color = 0;
    if (png_get_IHDR(s.png, s.info, &width, &height, &depth, &color, nullptr, nullptr, nullptr) == 0) {
        impl::log(impl::log_level::debug, "Could read image metadata from content.");
        return {};
    }
    out->width = width;
    out->height = height;
    out->channels = width == 0 || height == 0 ? 0 : static_cast<std::uint8_t>(channels_of(color));
    return header;
}

namespace {

struct write_structs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~write_structs() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void write_to_vector(png_structp png, png_bytep bytes, png_size_t count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + count);
}

// Returns false after a libpng error.
bool run_encode(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height, int depth,
                int color, png_bytep* rows, std::vector<std::uint8_t>* out) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_write_fn(png, out, write_to_vector, nullptr);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, width, height, depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (depth > 8) {
        png_set_swap(png);
    }
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::vector<std::uint8_t> png_encode(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                                     const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out;
    if (width < 1 || height < 1 || channels < 1) {
        return out;
    }
    const std::uint64_t values = std::uint64_t{width} * height * channels;
    int depth = 0;
    if (channels <= 4 && size == values) {
        depth = 8;
    } else if (channels <= 4 && size == values * 2) {
        depth = 16;
    } else {
        throw unsupported_png_format(
            "PNG can't store {} bytes as {}x{} pixels of {} channels: it takes 1 to 4 channels of 8 or 16 bits",
            size, width, height, channels);
    }
    static constexpr int colors[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
    write_structs s;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
    if (s.png == nullptr || (s.info = png_create_info_struct(s.png)) == nullptr) {
        throw unsupported_png_format("libpng write structure allocation failed");
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * channels * (depth / 8);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t r = 0; r < height; ++r) {
        rows[r] = const_cast<png_bytep>(data + r * row_bytes);
    }
    out.reserve(size / 2 + 1024);
    if (!run_encode(s.png, s.info, width, height, depth, colors[channels - 1], rows.data(), &out)) {
        throw unsupported_png_format("PNG encoding of {}x{} pixels failed", width, height);
    }
    return out;
}

}  // namespace codecs
