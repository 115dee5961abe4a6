#include "format/chunks/decode.hpp"

#include <gtest/gtest.h>

#include "../test_support.hpp"

#include "../fixtures/images.hpp"
#include "../fixtures/png.hpp"
#include "arrays.hpp"
#include "format/chunks/exception.hpp"
#include "format/codecs/exception.hpp"
#include "format/codecs/jpeg.hpp"
#include "format/codecs/lz4.hpp"
#include "format/codecs/png.hpp"

namespace {

using format_test::extents;
using codecs::compression;
using namespace test_arrays;


nd::array decode(const std::vector<std::uint8_t>& bytes, qen::shape shape, bool detect, nd::dtype dtype,
                 compression code) {
    return chunk_format::decompress_sample(bytes, shape, detect, dtype, code);
}

TEST(decompress_sample, raw_lz4_and_unknown_codes) {
    const auto raw = decode(iota(6), {2, 3}, false, nd::dtype::uint8, compression::null);
    EXPECT_EQ(extents(raw), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(bytes_of(raw), iota(6));

    for (const int code : {17, 200}) {
        const auto empty = decode(iota(6), {2, 3}, false, nd::dtype::int16, static_cast<compression>(code));
        EXPECT_EQ(empty.ndim(), 0);
        EXPECT_EQ(empty.dtype(), nd::dtype::int16);
        EXPECT_TRUE(empty.data().empty());
    }

    const auto values = iota(32);
    const auto block = codecs::lz4_compress(values.data(), values.size());
    const auto mask = decode(block, {4, 4}, false, nd::dtype::uint16, compression::lz4);
    EXPECT_EQ(bytes_of(mask), values);
    // A shape with a zero extent reads nothing, not even a damaged block.
    EXPECT_TRUE(decode({1, 2, 3, 4, 5}, {0, 4}, false, nd::dtype::uint8, compression::lz4).data().empty());
}

TEST(decompress_sample, png_dtype_rule) {
    const std::vector<std::uint8_t> wide = {0x34, 0x12, 0xFF, 0x00};  // two 16-bit samples, little-endian
    const auto png = codecs::png_encode(2, 1, 1, wide.data(), wide.size());
    const auto as_uint8 = decode(png, {1, 2, 1}, false, nd::dtype::uint8, compression::png);
    EXPECT_EQ(bytes_of(as_uint8), (std::vector<std::uint8_t>{0x34, 0xFF}));  // one element per sample value
    const auto as_float = decode(png, {1, 2, 1}, false, nd::dtype::float32, compression::png);
    EXPECT_EQ(as_float.value<float>(0), 0x1234);
    EXPECT_EQ(as_float.value<float>(1), 0xFF);

    const auto narrow = iota(2 * 3 * 3);
    const auto rgb = codecs::png_encode(3, 2, 3, narrow.data(), narrow.size());
    const auto detected = decode(rgb, {}, true, nd::dtype::uint8, compression::lz4);
    EXPECT_EQ(extents(detected), (std::vector<std::int64_t>{2, 3, 3}));
    EXPECT_EQ(bytes_of(detected), narrow);
}

TEST(decompress_sample, image_bytes_in_an_lz4_column_decode_as_images) {
    // PNG bytes stored unchanged in an lz4 mask column: their LZ4 "length" would claim 1.2 GB.
    const auto mask = iota(4 * 5);
    const auto png = codecs::png_encode(5, 4, 1, mask.data(), mask.size());
    const auto sample = decode(png, {4, 5, 1}, false, nd::dtype::uint8, compression::lz4);
    EXPECT_EQ(extents(sample), (std::vector<std::int64_t>{4, 5, 1}));
    EXPECT_EQ(bytes_of(sample), mask);
}

TEST(decompress_sample, images_with_detection) {
    std::vector<std::uint8_t> pixels(2 * 4 * 3, 128), jpeg;
    codecs::jpeg_encode(pixels.data(), pixels.size(), 4, 2, jpeg);
    const auto image = decode(jpeg, {}, true, nd::dtype::float32, compression::null);
    EXPECT_EQ(extents(image), (std::vector<std::int64_t>{2, 4, 3}));
    EXPECT_EQ(image.dtype(), nd::dtype::uint8);

    const auto tiff = test_fixtures::write_tiff({4, 3}, iota(36));
    const auto from_tiff = decode(tiff, {}, true, nd::dtype::uint8, compression::null);
    EXPECT_EQ(extents(from_tiff), (std::vector<std::int64_t>{3, 4, 3}));
    EXPECT_EQ(bytes_of(from_tiff), iota(36));

    std::vector<std::int32_t> grey = {1, 2, 3, 4, 5, 6};
    const auto jp2 = test_fixtures::encode_jpeg2000(3, 2, 1, 8, OPJ_CLRSPC_GRAY, OPJ_CODEC_JP2, grey);
    const auto from_jp2 = decode(jp2, {}, true, nd::dtype::uint8, compression::null);
    EXPECT_EQ(extents(from_jp2), (std::vector<std::int64_t>{2, 3, 1}));
    EXPECT_EQ(bytes_of(from_jp2), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

    // Without detection the caller's shape and dtype describe the pixels.
    const auto given = decode(tiff, {3, 4, 3}, false, nd::dtype::uint8, compression::tif);
    EXPECT_EQ(bytes_of(given), iota(36));
}

TEST(decompress_sample, medical_and_mesh_samples) {
    test_fixtures::dicom_spec spec{3, 5};
    spec.bits = 8;
    const auto dicom = test_fixtures::write_dicom(spec, iota(15));
    const auto from_dicom = decode(dicom, {}, true, nd::dtype::uint8, compression::null);
    EXPECT_EQ(extents(from_dicom), (std::vector<std::int64_t>{5, 3, 1}));
    // Axis 0 runs backwards: the last block of 3 comes first.
    EXPECT_EQ(bytes_of(from_dicom), (std::vector<std::uint8_t>{12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5, 0, 1, 2}));

    std::vector<std::uint8_t> voxels(4 * 3 * 2 * 2, 3);
    const auto nifti = test_fixtures::gzip(test_fixtures::nifti1({4, 3, 2}, DT_INT16, 16, voxels));
    const auto volume = decode(nifti, {}, true, nd::dtype::unknown, compression::null);
    EXPECT_EQ(extents(volume), (std::vector<std::int64_t>{2, 3, 4, 1}));
    EXPECT_EQ(volume.dtype(), nd::dtype::int16);
    std::vector<std::uint8_t> copied(voxels.size());
    nd::copy_data(volume, copied);
    EXPECT_EQ(copied, voxels);

    const std::string ascii = "solid m\nfacet normal 0 0 1\nvertex 1 2 3\nvertex 4 5 6\nvertex 7 8 9\nendsolid\n";
    const auto mesh = decode({ascii.begin(), ascii.end()}, {}, true, nd::dtype::unknown, compression::null);
    EXPECT_EQ(extents(mesh), (std::vector<std::int64_t>{1, 3, 3}));
    EXPECT_EQ(mesh.dtype(), nd::dtype::float32);
    EXPECT_EQ(mesh.value<float>(0), 2);
    EXPECT_EQ(mesh.value<float>(1), -1);
}

TEST(decompress_sample, animated_png) {
    const std::uint32_t w = 2, h = 2;
    auto frame = [&](std::uint8_t red) {
        std::vector<std::uint8_t> rgba(w * h * 4, 255);
        for (std::size_t p = 0; p < rgba.size(); p += 4) rgba[p] = red;
        return rgba;
    };
    const auto apng = test_fixtures::write_apng(w, h, {frame(10), frame(20), frame(30)});
    const auto stack = decode(apng, {2, 2, 3}, false, nd::dtype::uint8, compression::apng);
    EXPECT_EQ(bytes_of(stack), (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));

    // A default image outside the animation comes first.
    const auto with_default = test_fixtures::write_apng(w, h, {frame(50)}, false, 7);
    EXPECT_EQ(bytes_of(decode(with_default, {2, 2, 2}, false, nd::dtype::uint8, compression::apng)),
              (std::vector<std::uint8_t>{7, 50, 7, 50, 7, 50, 7, 50}));

    // A still PNG is one frame of its red samples.
    const auto rgb = codecs::png_encode(2, 2, 4, frame(99).data(), 16);
    EXPECT_EQ(bytes_of(decode(rgb, {2, 2, 1}, false, nd::dtype::uint8, compression::apng)),
              (std::vector<std::uint8_t>{99, 99, 99, 99}));
}

TEST(decompress_sample, failures_are_errors) {
    const auto message_of = [](const std::vector<std::uint8_t>& bytes, qen::shape shape, bool detect, nd::dtype dtype,
                               compression code) -> std::string {
        try {
            decode(bytes, std::move(shape), detect, dtype, code);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    // A JPEG that fails to decode gives width and height 0: an error, never a division by zero.
    EXPECT_EQ(message_of({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3, 4}, {}, true, nd::dtype::uint8, compression::null),
              "jpeg sample of 8 bytes can't be decoded");
    EXPECT_EQ(message_of({1, 2, 3}, {2, 2}, false, nd::dtype::uint8, compression::png),
              "PNG sample of 3 bytes can't be decoded");
    // Decoded bytes that don't fill the stored shape.
    EXPECT_EQ(message_of(iota(5), {2, 3}, false, nd::dtype::uint8, compression::null),
              "Decoded null sample holds 5 bytes, its shape 2x3 of uint8 needs 6");
    const auto block = codecs::lz4_compress(iota(6).data(), 6);
    EXPECT_EQ(message_of(block, {2, 2}, false, nd::dtype::uint16, compression::lz4),
              "Decoded lz4 sample holds 6 bytes, its shape 2x2 of uint16 needs 8");
    EXPECT_EQ(message_of(block, {2, 2}, false, nd::dtype::uint8, compression::lz4),
              "LZ4 block holds 6 bytes, more than the 4 expected");
    EXPECT_EQ(message_of({1, 2, 3, 4, 5}, {2}, false, nd::dtype::uint8, compression::lz4),
              "LZ4 block holds 67305985 bytes, more than the 2 expected");
    EXPECT_EQ(message_of(iota(8), {2}, false, nd::dtype::unknown, compression::png), "Dtype is unknown.");
}

}  // namespace
