#include "format/codecs/exception.hpp"
#include "format/codecs/jpeg2000.hpp"
#include "format/codecs/tiff.hpp"

#include <openjpeg.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include "fixture_files.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct tiff_spec {
    std::uint32_t width, height;
    std::uint16_t samples = 3, bits = 8, photometric = PHOTOMETRIC_RGB;
    std::uint32_t rows_per_strip = 0;  // 0: one strip
    std::uint32_t tile = 0;            // tile side, 0: striped
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
};

// Write pixels (interleaved, `bits` per sample, native byte order) as a TIFF and return its bytes.
std::vector<std::uint8_t> write_tiff(const tiff_spec& s, const std::vector<std::uint8_t>& pixels,
                                     const std::vector<std::uint16_t>* palette = nullptr) {
    const std::string path = test_fixtures::temp_path(".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    if (palette) {
        const std::uint16_t* p = palette->data();
        const std::size_t n = palette->size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, p, p + n, p + 2 * n);
    }
    const std::size_t pixel_bytes = std::size_t{s.samples} * s.bits / 8;
    if (s.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, s.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, s.tile);
        std::vector<std::uint8_t> tile(std::size_t{s.tile} * s.tile * pixel_bytes);
        for (std::uint32_t y = 0; y < s.height; y += s.tile) {
            for (std::uint32_t x = 0; x < s.width; x += s.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (std::uint32_t r = 0; r < s.tile && y + r < s.height; ++r) {
                    for (std::uint32_t c = 0; c < s.tile && x + c < s.width; ++c) {
                        std::memcpy(&tile[(r * s.tile + c) * pixel_bytes],
                                    &pixels[((y + r) * s.width + x + c) * pixel_bytes], pixel_bytes);
                    }
                }
                TIFFWriteTile(t, tile.data(), x, y, 0, 0);
            }
        }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip ? s.rows_per_strip : s.height);
        for (std::uint32_t r = 0; r < s.height; ++r) {
            TIFFWriteScanline(t, const_cast<std::uint8_t*>(&pixels[r * s.width * pixel_bytes]), r, 0);
        }
    }
    TIFFClose(t);
    return test_fixtures::take_file(path);
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return out;
}

TEST(tiff_codec, rgb_strips_and_tiles) {
    const auto pixels = pattern(4 * 3 * 3);
    auto file = write_tiff({4, 3}, pixels);
    auto image = codecs::tiff_decode(file.data(), file.size());
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 3u);
    EXPECT_EQ(image.data, pixels);

    const auto big = pattern(40 * 40 * 3);
    const auto one_strip = codecs::tiff_decode(write_tiff({40, 40}, big).data(), write_tiff({40, 40}, big).size());
    EXPECT_EQ(one_strip.data, big);
    tiff_spec strips{40, 40};
    strips.rows_per_strip = 2;
    auto strip_file = write_tiff(strips, big);
    EXPECT_EQ(codecs::tiff_decode(strip_file.data(), strip_file.size()).data, big);
    tiff_spec tiled{40, 40};
    tiled.tile = 16;  // edge tiles are clipped
    auto tile_file = write_tiff(tiled, big);
    EXPECT_EQ(codecs::tiff_decode(tile_file.data(), tile_file.size()).data, big);
}

TEST(tiff_codec, grey_palette_and_orientation) {
    tiff_spec grey{3, 2};
    grey.samples = 1, grey.bits = 16, grey.photometric = PHOTOMETRIC_MINISBLACK;
    std::vector<std::uint8_t> wide(3 * 2 * 2);
    for (int i = 0; i < 6; ++i) {
        const std::uint16_t v = static_cast<std::uint16_t>(i * 10000);
        std::memcpy(&wide[i * 2], &v, 2);
    }
    auto file = write_tiff(grey, wide);
    auto image = codecs::tiff_decode(file.data(), file.size());
    ASSERT_EQ(image.data.size(), 6u);  // one byte per pixel
    EXPECT_EQ(image.data[5], 50000 >> 8);

    tiff_spec indexed{2, 1};
    indexed.samples = 1, indexed.photometric = PHOTOMETRIC_PALETTE;
    std::vector<std::uint16_t> palette(3 * 256, 0);
    palette[1] = 0xFFFF, palette[256 + 1] = 0x8080, palette[512 + 1] = 0x1010;
    file = write_tiff(indexed, {1, 0}, &palette);
    image = codecs::tiff_decode(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{255, 128, 16, 0, 0, 0}));

    tiff_spec flipped{1, 4};
    flipped.samples = 1, flipped.photometric = PHOTOMETRIC_MINISBLACK, flipped.orientation = ORIENTATION_BOTLEFT;
    flipped.rows_per_strip = 2;
    file = write_tiff(flipped, {10, 20, 30, 40});
    image = codecs::tiff_decode(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{40, 30, 20, 10}));
}

TEST(tiff_codec, not_a_tiff) {
    const std::vector<std::uint8_t> junk = {0x49, 0x49, 0x2A, 0x00, 1, 2};
    EXPECT_THROW(codecs::tiff_decode(junk.data(), junk.size()), codecs::exception);
}

// JPEG 2000 fixtures encoded with OpenJPEG into memory.
struct memory_sink {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

std::vector<std::uint8_t> encode_jpeg2000(std::uint32_t width, std::uint32_t height, std::uint32_t components,
                                          std::uint32_t precision, OPJ_COLOR_SPACE space, OPJ_CODEC_FORMAT format,
                                          const std::vector<std::int32_t>& samples) {
    std::vector<opj_image_cmptparm_t> parameters(components);
    for (auto& p : parameters) {
        p = {};
        p.dx = p.dy = 1;
        p.w = width;
        p.h = height;
        p.prec = precision;
        p.sgnd = 0;
    }
    opj_image_t* image = opj_image_create(components, parameters.data(), space);
    image->x1 = width;
    image->y1 = height;
    for (std::uint32_t c = 0; c < components; ++c) {
        for (std::uint32_t k = 0; k < width * height; ++k) {
            image->comps[c].data[k] = samples[k * components + c];
        }
    }
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.tcp_numlayers = 1;
    settings.tcp_rates[0] = 0;  // lossless
    settings.cp_disto_alloc = 1;
    settings.numresolution = 1;
    opj_codec_t* codec = opj_create_compress(format);
    opj_setup_encoder(codec, &settings, image);
    memory_sink sink;
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, [](void* data, OPJ_SIZE_T n, void* user) -> OPJ_SIZE_T {
        auto* s = static_cast<memory_sink*>(user);
        if (s->bytes.size() < s->position + n) s->bytes.resize(s->position + n);
        std::memcpy(s->bytes.data() + s->position, data, n);
        s->position += n;
        return n;
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* user) -> OPJ_OFF_T {
        static_cast<memory_sink*>(user)->position += n;
        return n;
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T p, void* user) -> OPJ_BOOL {
        static_cast<memory_sink*>(user)->position = static_cast<std::size_t>(p);
        return OPJ_TRUE;
    });
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok);
    return sink.bytes;
}

}  // namespace

std::vector<std::uint8_t> jpeg2000_fixture(std::uint32_t width, std::uint32_t height, std::uint32_t components,
                                           std::uint32_t precision, bool codestream,
                                           const std::vector<std::int32_t>& samples) {
    return encode_jpeg2000(width, height, components, precision,
                           components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB,
                           codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2, samples);
}

namespace {

TEST(jpeg2000_codec, decodes_to_eight_bits) {
    std::vector<std::int32_t> rgb(4 * 4 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::int32_t>(i * 5);
    auto file = encode_jpeg2000(4, 4, 3, 8, OPJ_CLRSPC_SRGB, OPJ_CODEC_JP2, rgb);
    auto image = codecs::jpeg2000_decode(file.data(), file.size());
    EXPECT_EQ(image.width, 4u);
    EXPECT_EQ(image.height, 4u);
    ASSERT_EQ(image.data.size(), 48u);
    for (std::size_t i = 0; i < rgb.size(); ++i) EXPECT_EQ(image.data[i], rgb[i]);

    std::vector<std::int32_t> grey12 = {0, 4095, 16, 2048};
    file = encode_jpeg2000(2, 2, 1, 12, OPJ_CLRSPC_GRAY, OPJ_CODEC_JP2, grey12);
    image = codecs::jpeg2000_decode(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{0, 255, 1, 128}));

    std::vector<std::int32_t> grey16 = {0, 65535, 256, 512};
    file = encode_jpeg2000(2, 2, 1, 16, OPJ_CLRSPC_GRAY, OPJ_CODEC_J2K, grey16);
    image = codecs::jpeg2000_decode_codestream(file.data(), file.size());
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{0, 255, 1, 2}));

    std::vector<std::int32_t> rgba(2 * 1 * 4, 77);
    file = encode_jpeg2000(2, 1, 4, 8, OPJ_CLRSPC_SRGB, OPJ_CODEC_JP2, rgba);
    EXPECT_EQ(codecs::jpeg2000_decode(file.data(), file.size()).data, std::vector<std::uint8_t>(8, 77));
}

TEST(jpeg2000_codec, refusals) {
    std::vector<std::int32_t> two(2 * 2 * 2, 9);
    auto file = encode_jpeg2000(2, 2, 2, 8, OPJ_CLRSPC_UNSPECIFIED, OPJ_CODEC_JP2, two);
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
    file = encode_jpeg2000(16, 16, 1, 8, OPJ_CLRSPC_GRAY, OPJ_CODEC_JP2, grey);
    file.resize(file.size() - 20);
    EXPECT_THROW(codecs::jpeg2000_decode(file.data(), file.size()), codecs::exception);
}

}  // namespace
