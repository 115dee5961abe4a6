#include "format/codecs/tiff.hpp"

#include <tiffio.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "format/codecs/exception.hpp"
#include "format/codecs/log.hpp"

namespace codecs {
namespace {

// A compressed TIFF can't inflate its strips more than zlib or LZW allow; a header claiming far
// more pixels than its bytes can carry is refused before allocating them.
constexpr std::uint64_t max_inflation = 1 << 12;

struct memory_handle {
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t position;
};

tmsize_t handle_read(thandle_t h, void* out, tmsize_t n) {
    auto* m = static_cast<memory_handle*>(h);
    const std::uint64_t count = std::min<std::uint64_t>(m->size - m->position, static_cast<std::uint64_t>(n));
    std::memcpy(out, m->data + m->position, count);
    m->position += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t handle_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t handle_seek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<memory_handle*>(h);
    std::uint64_t position = m->position;
    switch (whence) {
        case SEEK_SET: position = offset; break;
        case SEEK_CUR: position = m->position + offset; break;
        case SEEK_END: position = m->size + offset; break;
        default: break;
    }
    m->position = std::min(position, m->size);
    return m->position;
}
int handle_close(thandle_t) { return 0; }
toff_t handle_size(thandle_t h) { return static_cast<memory_handle*>(h)->size; }
// The sample is already in memory: hand it to libtiff as a read-only mapping.
int handle_map(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<memory_handle*>(h);
    *base = const_cast<std::uint8_t*>(m->data);
    *size = m->size;
    return 1;
}
void handle_unmap(thandle_t, void*, toff_t) {}

// libtiff's messages go to the engine's log at debug level instead of the standard error stream.
void on_message(const char* module, const char* format, va_list args) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, args);
    impl::log(impl::log_level::debug, fmt::format("libtiff {}: {}", module ? module : "", line));
}

void install_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(on_message);
        TIFFSetWarningHandler(on_message);
    });
}

struct tiff_closer {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

image_bytes tiff_decode(const std::uint8_t* data, std::size_t size) {
    install_handlers();
    memory_handle handle{data, size, 0};
    std::unique_ptr<TIFF, tiff_closer> tif(TIFFClientOpen("", "r", &handle, handle_read, handle_write, handle_seek,
                                                          handle_close, handle_size, handle_map, handle_unmap));
    if (!tif) {
        throw exception("TIFF data of {} bytes can't be opened", size);
    }
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    const bool has_photometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    const std::uint32_t c =
        has_photometric && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) ? 1 : 3;
    image_bytes out;
    out.width = width;
    out.height = height;
    if (width == 0 || height == 0) {
        return out;
    }
    const std::uint64_t total = std::uint64_t{width} * height * c;
    if (total > (static_cast<std::uint64_t>(size) + 1024) * max_inflation) {
        throw exception("TIFF claims {}x{} pixels, more than its {} bytes can hold", width, height, size);
    }
    out.data.assign(total, 0);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    const bool bottom = orientation == ORIENTATION_BOTLEFT || orientation == ORIENTATION_BOTRIGHT ||
                        orientation == ORIENTATION_LEFTBOT || orientation == ORIENTATION_RIGHTBOT;
    char message[1024];
    if (!TIFFRGBAImageOK(tif.get(), message)) {
        return out;
    }
    const bool tiled = TIFFIsTiled(tif.get()) != 0;
    std::uint32_t block_width = 0, block_height = 0;
    if (tiled) {
        TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &block_width);
        TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &block_height);
    } else {
        block_width = width;
        TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &block_height);
    }
    if (block_width == 0) {
        block_width = width;
    }
    if (block_height == 0 || (!tiled && block_height == 0xFFFFFFFF)) {
        block_height = height;
    }
    if (tiled) {
        // Tiles are read whole, so the raster keeps their declared size.
        if (std::uint64_t{block_width} * block_height > (std::uint64_t{width} + 1024) * (std::uint64_t{height} + 1024)) {
            throw exception("TIFF tiles of {}x{} pixels are larger than the image", block_width, block_height);
        }
    } else {
        block_height = std::min(block_height, height);
    }
    std::vector<std::uint32_t> raster(std::size_t{block_width} * block_height);
    for (std::uint32_t y = 0; y < height; y += block_height) {
        const std::uint32_t n = std::min(height - y, block_height);
        for (std::uint32_t x = 0; x < width; x += block_width) {
            std::fill(raster.begin(), raster.end(), 0);
            if (tiled) {
                TIFFReadRGBATileExt(tif.get(), x, y, raster.data(), 0);
            } else {
                TIFFReadRGBAStripExt(tif.get(), y, raster.data(), 0);
            }
            const std::uint32_t columns = std::min(block_width, width - x);
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t row = bottom ? height - y - 1 - k : y + n - 1 - k;
                // Tiles keep their full height in the raster; strips only the rows they hold.
                const std::uint32_t raster_row = tiled ? block_height - n + k : k;
                const std::uint32_t* src = raster.data() + std::size_t{raster_row} * block_width;
                std::uint8_t* dst = out.data.data() + (std::size_t{row} * width + x) * c;
                for (std::uint32_t i = 0; i < columns; ++i, dst += c) {
                    const std::uint32_t pixel = src[i];
                    dst[0] = static_cast<std::uint8_t>(TIFFGetR(pixel));
                    if (c == 3) {
                        dst[1] = static_cast<std::uint8_t>(TIFFGetG(pixel));
                        dst[2] = static_cast<std::uint8_t>(TIFFGetB(pixel));
                    }
                }
            }
        }
    }
    return out;
}

}  // namespace codecs
