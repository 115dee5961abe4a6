#include "format/codecs/jpeg.hpp"

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "format/codecs/exception.hpp"
#include "format/codecs/log.hpp"

namespace codecs {
namespace {

// A highly compressible JPEG still spends a few bits per 8×8 block and component; a header that
// claims far more pixels than its bytes can carry is refused before allocating them.
constexpr std::uint64_t max_inflation = 1 << 14;

struct error_manager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void on_error_exit(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    impl::log(impl::log_level::debug, message);
    std::longjmp(reinterpret_cast<error_manager*>(info->err)->jump, 1);
}

void on_output_message(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    impl::log(impl::log_level::debug, message);
}

// Memory source: the whole sample is in the buffer from the start, so a request for more data
// means the stream ended early; the decoder then suspends and the call fails.
struct memory_source {
    jpeg_source_mgr base;
    std::size_t skip_pending;
};

void source_noop(j_decompress_ptr) {}
boolean source_fill(j_decompress_ptr) { return FALSE; }
void source_skip(j_decompress_ptr info, long count) {
    auto* source = reinterpret_cast<memory_source*>(info->src);
    if (count <= 0) {
        return;
    }
    const auto n = static_cast<std::size_t>(count);
    if (n > source->base.bytes_in_buffer) {
        source->skip_pending = n - source->base.bytes_in_buffer;
        source->base.next_input_byte += source->base.bytes_in_buffer;
        source->base.bytes_in_buffer = 0;
    } else {
        source->base.next_input_byte += n;
        source->base.bytes_in_buffer -= n;
        source->skip_pending = 0;
    }
}

void install_source(j_decompress_ptr info, memory_source& source, const std::uint8_t* data, std::size_t size) {
    source.base.next_input_byte = data;
    source.base.bytes_in_buffer = size;
    source.base.init_source = source_noop;
    source.base.fill_input_buffer = source_fill;
    source.base.skip_input_data = source_skip;
    source.base.resync_to_restart = jpeg_resync_to_restart;
    source.base.term_source = source_noop;
    source.skip_pending = 0;
    info->src = &source.base;
}

struct decompressor {
    jpeg_decompress_struct info{};
    error_manager errors{};
    memory_source source{};
    bool created = false;
    ~decompressor() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
};

void setup(decompressor& d, const std::uint8_t* data, std::size_t size) {
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = on_error_exit;
    d.errors.base.output_message = on_output_message;
    jpeg_create_decompress(&d.info);
    d.created = true;
    install_source(&d.info, d.source, data, size);
}

bool has_huffman_tables(const jpeg_decompress_struct& info) {
    for (int i = 0; i < 2; ++i) {
        if (info.dc_huff_tbl_ptrs[i] != nullptr || info.ac_huff_tbl_ptrs[i] != nullptr) {
            return true;
        }
    }
    return false;
}

// Returns false after a libjpeg error or an early end; holds no object with a destructor.
bool run_decode(decompressor& d, std::size_t size, image_bytes& out) {
    if (setjmp(d.errors.jump)) {
        return false;
    }
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) {
        return false;
    }
    d.info.scale_num = 1;
    d.info.scale_denom = 1;
    jpeg_calc_output_dimensions(&d.info);
    out.width = d.info.output_width;
    out.height = d.info.output_height;
    const int components = d.info.num_components;
    if (out.width == 0 || out.height == 0 || !(d.info.arith_code || has_huffman_tables(d.info)) ||
        components == 2 || components > 4) {
        return false;
    }
    const std::uint32_t c = std::min(components, 3);
    const std::uint64_t total = std::uint64_t{out.width} * out.height * c;
    if (total > (static_cast<std::uint64_t>(size) + 1024) * max_inflation) {
        return false;
    }
    if (!jpeg_start_decompress(&d.info)) {
        return false;
    }
    const std::uint32_t step = d.info.output_components;
    out.data.assign(total, 0);
    std::uint8_t* dst = out.data.data();
    const std::size_t out_row = std::size_t{out.width} * c;
    if (step == c) {
        // Grey and RGB rows go straight into the result.
        for (std::uint32_t y = 0; y < out.height; ++y) {
            JSAMPROW row = dst + y * out_row;
            if (jpeg_read_scanlines(&d.info, &row, 1) != 1) {
                return false;  // the stream ended early
            }
        }
    } else {
        JSAMPARRAY row = (*d.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&d.info), JPOOL_IMAGE,
                                                     out.width * step, 1);
        for (std::uint32_t y = 0; y < out.height; ++y) {
            if (jpeg_read_scanlines(&d.info, row, 1) != 1) {
                return false;
            }
            const std::uint8_t* src = row[0];
            for (std::uint32_t x = 0; x < out.width; ++x, src += step, dst += c) {
                const unsigned k = src[3];
                for (int i = 0; i < 3; ++i) {
                    dst[i] = static_cast<std::uint8_t>(k - (((255u - src[i]) * k) >> 8));
                }
            }
        }
    }
    jpeg_finish_decompress(&d.info);
    return true;
}

}  // namespace

image_bytes jpeg_decode(const std::uint8_t* data, std::size_t size) noexcept {
    try {
        decompressor d;
        setup(d, data, size);
        image_bytes out;
        if (!run_decode(d, size, out)) {
            return {};
        }
        return out;
    } catch (const std::exception& e) {
        impl::log(impl::log_level::warning, e.what());
        return {};
    }
}

jpeg_header jpeg_read_header(const std::uint8_t* data, std::size_t size) noexcept {
    decompressor d;
    setup(d, data, size);
    jpeg_header header;
    jpeg_header* out = &header;
    if (setjmp(d.errors.jump)) {
        return {};
    }
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK) {
        return {};
    }
    d.info.scale_num = 1;
    d.info.scale_denom = 1;
    jpeg_calc_output_dimensions(&d.info);
    out->width = d.info.output_width;
    out->height = d.info.output_height;
    out->components = static_cast<std::uint32_t>(d.info.num_components);
    return header;
}

namespace {

constexpr std::size_t staging_size = 4096;

struct memory_destination {
    jpeg_destination_mgr base;
    std::uint8_t staging[staging_size];
    std::vector<std::uint8_t>* out;
};

void destination_init(j_compress_ptr) {}
boolean destination_empty(j_compress_ptr info) {
    auto* d = reinterpret_cast<memory_destination*>(info->dest);
    d->out->insert(d->out->end(), d->staging, d->staging + staging_size);
    d->base.next_output_byte = d->staging;
    d->base.free_in_buffer = staging_size;
    return TRUE;
}
void destination_term(j_compress_ptr info) {
    auto* d = reinterpret_cast<memory_destination*>(info->dest);
    const std::size_t used = staging_size - d->base.free_in_buffer;
    d->out->insert(d->out->end(), d->staging, d->staging + used);
}

struct compressor {
    jpeg_compress_struct info{};
    error_manager errors{};
    memory_destination destination{};
    bool created = false;
    ~compressor() {
        if (created) {
            jpeg_destroy_compress(&info);
        }
    }
};

bool run_encode(compressor& c, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                int channels) {
    if (setjmp(c.errors.jump)) {
        return false;
    }
    c.info.image_width = width;
    c.info.image_height = height;
    c.info.input_components = channels;
    c.info.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c.info);
    jpeg_set_quality(&c.info, 70, TRUE);
    jpeg_start_compress(&c.info, TRUE);
    const std::size_t stride = std::size_t{width} * channels;
    while (c.info.next_scanline < c.info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + c.info.next_scanline * stride);
        jpeg_write_scanlines(&c.info, &row, 1);
    }
    jpeg_finish_compress(&c.info);
    return true;
}

}  // namespace

void jpeg_encode(const std::uint8_t* pixels, std::size_t size, std::uint32_t width, std::uint32_t height,
                 std::vector<std::uint8_t>& out) {
    if (width == 0 || height == 0) {
        return;
    }
    const std::uint64_t area = std::uint64_t{width} * height;
    const std::uint64_t channels = size / area;
    if ((channels != 1 && channels != 3) || channels * area != size) {
        throw invalid_jpeg_channels("Unsuppoprted number of channels: {}", channels);
    }
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        throw exception("JPEG can't store an image of {}x{} pixels: the largest side is {}", width, height,
                        JPEG_MAX_DIMENSION);
    }
    compressor c;
    c.info.err = jpeg_std_error(&c.errors.base);
    c.errors.base.error_exit = on_error_exit;
    c.errors.base.output_message = on_output_message;
    jpeg_create_compress(&c.info);
    c.created = true;
    c.destination.base.init_destination = destination_init;
    c.destination.base.empty_output_buffer = destination_empty;
    c.destination.base.term_destination = destination_term;
    c.destination.base.next_output_byte = c.destination.staging;
    c.destination.base.free_in_buffer = staging_size;
    c.destination.out = &out;
    c.info.dest = &c.destination.base;
    if (!run_encode(c, pixels, width, height, static_cast<int>(channels))) {
        throw exception("JPEG encoding of {}x{} pixels failed", width, height);
    }
}

}  // namespace codecs
