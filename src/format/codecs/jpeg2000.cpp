#include "format/codecs/jpeg2000.hpp"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "format/codecs/exception.hpp"

namespace codecs {
namespace {

constexpr std::uint64_t max_inflation = 1 << 14;

struct memory_source {
    const std::uint8_t* base;
    std::size_t size;
    std::size_t position;
};

OPJ_SIZE_T source_read(void* out, OPJ_SIZE_T n, void* user) {
    auto* s = static_cast<memory_source*>(user);
    const std::size_t left = s->size - s->position;
    if (left == 0) {
        return static_cast<OPJ_SIZE_T>(-1);
    }
    const std::size_t count = std::min<std::size_t>(n, left);
    std::memcpy(out, s->base + s->position, count);
    s->position += count;
    return count;
}
OPJ_OFF_T source_skip(OPJ_OFF_T n, void* user) {
    auto* s = static_cast<memory_source*>(user);
    const std::size_t left = s->size - s->position;
    if (left == 0 || n < 0) {
        return -1;
    }
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), left);
    s->position += count;
    return static_cast<OPJ_OFF_T>(count);
}
OPJ_BOOL source_seek(OPJ_OFF_T p, void* user) {
    auto* s = static_cast<memory_source*>(user);
    s->position = p < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(p), s->size);
    return OPJ_TRUE;
}
void quiet(const char*, void*) {}

struct decoding {
    opj_stream_t* stream = nullptr;
    opj_codec_t* codec = nullptr;
    opj_image_t* image = nullptr;
    ~decoding() {
        if (image) opj_image_destroy(image);
        if (codec) opj_destroy_codec(codec);
        if (stream) opj_stream_destroy(stream);
    }
};

image_bytes decode(const std::uint8_t* data, std::size_t size, OPJ_CODEC_FORMAT format) {
    memory_source source{data, size, 0};
    decoding d;
    d.stream = opj_stream_create(1 << 20, OPJ_TRUE);
    if (d.stream == nullptr) {
        throw exception("JPEG 2000 stream can't be created");
    }
    opj_stream_set_user_data(d.stream, &source, nullptr);
    opj_stream_set_user_data_length(d.stream, size);
    opj_stream_set_read_function(d.stream, source_read);
    opj_stream_set_skip_function(d.stream, source_skip);
    opj_stream_set_seek_function(d.stream, source_seek);
    d.codec = opj_create_decompress(format);
    if (d.codec == nullptr) {
        throw exception("JPEG 2000 decoder can't be created");
    }
    opj_set_info_handler(d.codec, quiet, nullptr);
    opj_set_warning_handler(d.codec, quiet, nullptr);
    opj_set_error_handler(d.codec, quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(d.codec, &parameters) || !opj_read_header(d.stream, d.codec, &d.image) ||
        d.image == nullptr) {
        throw exception("JPEG 2000 header can't be read from {} bytes", size);
    }
    const opj_image_t& image = *d.image;
    image_bytes out;
    out.width = image.x1 - image.x0;
    out.height = image.y1 - image.y0;
    const std::uint32_t components = image.numcomps;
    std::uint32_t precision = 0;
    for (std::uint32_t i = 0; i < components; ++i) {
        precision = std::max(precision, image.comps[i].prec);
    }
    std::uint32_t channels = 0;
    bool grey_from_first = false;
    switch (image.color_space) {
        case OPJ_CLRSPC_UNKNOWN:
        case OPJ_CLRSPC_UNSPECIFIED:
        case OPJ_CLRSPC_SRGB:
            channels = components == 1 ? 1 : components == 3 ? 3 : components >= 4 ? 4 : 0;
            break;
        case OPJ_CLRSPC_GRAY:
            channels = components == 1 || components == 3 ? components : 0;
            grey_from_first = true;
            break;
        default: break;
    }
    if (channels == 0) {
        throw exception("JPEG 2000 image of {} components in colour space {} can't be converted", components,
                        static_cast<int>(image.color_space));
    }
    const std::uint64_t total = std::uint64_t{out.width} * out.height * channels;
    if (total > (static_cast<std::uint64_t>(size) + 1024) * max_inflation) {
        throw exception("JPEG 2000 image claims {}x{} pixels, more than its {} bytes can hold", out.width,
                        out.height, size);
    }
    if (!opj_decode(d.codec, d.stream, d.image) || !opj_end_decompress(d.codec, d.stream)) {
        throw exception("JPEG 2000 data of {} bytes can't be decoded", size);
    }
    const std::uint64_t pixels = std::uint64_t{out.width} * out.height;
    for (std::uint32_t i = 0; i < channels; ++i) {
        const opj_image_comp_t& comp = image.comps[grey_from_first ? 0 : i];
        if (comp.data == nullptr || std::uint64_t{comp.w} * comp.h != pixels) {
            throw exception("JPEG 2000 component {} is subsampled or missing", i);
        }
    }
    const int shift = precision >= 8 ? static_cast<int>(precision - 8) : 0;
    out.data.assign(total, 0);
    for (std::uint32_t i = 0; i < channels; ++i) {
        const OPJ_INT32* samples = image.comps[grey_from_first ? 0 : i].data;
        std::uint8_t* dst = out.data.data() + i;
        for (std::uint64_t k = 0; k < pixels; ++k, dst += channels) {
            *dst = static_cast<std::uint8_t>(samples[k] >> shift);
        }
    }
    return out;
}

}  // namespace

image_bytes jpeg2000_decode(const std::uint8_t* data, std::size_t size) {
    return decode(data, size, OPJ_CODEC_JP2);
}

image_bytes jpeg2000_decode_codestream(const std::uint8_t* data, std::size_t size) {
    return decode(data, size, OPJ_CODEC_J2K);
}

}  // namespace codecs
