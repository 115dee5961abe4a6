#include "format/codecs/dicom.hpp"
#include "format/codecs/exception.hpp"
#include "format/codecs/nifti.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <nifti1.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "../fixtures/images.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>


namespace {

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 3 + 1);
    return out;
}

TEST(dicom_codec, uncompressed_images) {
    const auto pixels = pattern(512 * 512 * 2);
    auto file = test_fixtures::write_dicom({512, 512}, pixels);
    auto image = codecs::dicom_decode(file.data(), file.size());
    EXPECT_EQ(image.rows, 512);
    EXPECT_EQ(image.columns, 512);
    EXPECT_EQ(image.samples_per_pixel, 1);
    EXPECT_EQ(image.number_of_frames, 1);
    EXPECT_EQ(image.bits_allocated, 16);
    EXPECT_EQ(image.dtype, 2);
    EXPECT_EQ(image.data, pixels);
    EXPECT_EQ(image.orientation, (std::array<double, 6>{1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(image.position, (std::array<double, 3>{-12.5, 3, 7}));

    test_fixtures::dicom_spec signed_image{3, 5};
    signed_image.representation = 1;
    signed_image.orientation = false;
    file = test_fixtures::write_dicom(signed_image, pattern(30));
    image = codecs::dicom_decode(file.data(), file.size());
    EXPECT_EQ(image.dtype, 6);
    EXPECT_EQ(image.orientation, (std::array<double, 6>{}));

    test_fixtures::dicom_spec frames{2, 2};
    frames.bits = 8;
    frames.frames = "3";
    file = test_fixtures::write_dicom(frames, pattern(12));
    image = codecs::dicom_decode(file.data(), file.size());
    EXPECT_EQ(image.number_of_frames, 3);
    EXPECT_EQ(image.dtype, 1);
    EXPECT_EQ(image.data, pattern(12));

    frames.frames = "0";
    file = test_fixtures::write_dicom(frames, pattern(12));
    EXPECT_TRUE(codecs::dicom_decode(file.data(), file.size()).data.empty());
}

TEST(dicom_codec, jpeg2000_pixel_data) {
    std::vector<std::int32_t> samples = {0, 65535, 256, 512, 1024, 2048};
    const auto codestream = test_fixtures::encode_jpeg2000(3, 2, 1, 16, OPJ_CLRSPC_GRAY, OPJ_CODEC_J2K, samples);
    test_fixtures::dicom_spec spec{2, 3};
    spec.syntax = EXS_JPEG2000LosslessOnly;
    const auto file = test_fixtures::write_dicom(spec, codestream);
    const auto image = codecs::dicom_decode(file.data(), file.size());
    EXPECT_EQ(image.bits_allocated, 8);
    EXPECT_EQ(image.dtype, 1);
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{0, 255, 1, 2, 4, 8}));
}

TEST(dicom_codec, refusals) {
    struct refusal { test_fixtures::dicom_spec spec; std::size_t bytes; std::string message; };
    test_fixtures::dicom_spec twelve_bits;
    twelve_bits.bits = 12;
    test_fixtures::dicom_spec no_pixels;
    no_pixels.pixel_data = false;
    test_fixtures::dicom_spec short_pixels;
    const std::vector<refusal> cases = {
        {twelve_bits, 30, "Error reading DICOM image."},
        {no_pixels, 30, "unable to read pixel data from dicom"},
        {short_pixels, 20, "DICOM pixel data holds 20 bytes, 1 frames of 3x5x1 need 30"},
    };
    for (const refusal& r : cases) {
        const auto file = test_fixtures::write_dicom(r.spec, pattern(r.bytes));
        try {
            codecs::dicom_decode(file.data(), file.size());
            ADD_FAILURE() << r.message;
        } catch (const codecs::dicom_image_read_error& e) {
            EXPECT_EQ(e.what(), r.message);
        }
    }
    const std::vector<std::uint8_t> junk(200, 9);
    EXPECT_THROW(codecs::dicom_decode(junk.data(), junk.size()), codecs::dicom_image_read_error);

    // A length field claiming 4 GB is refused before anything is allocated for it.
    auto file = test_fixtures::write_dicom({}, pattern(30));
    const std::uint8_t pixel_tag[] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W'};
    const auto at = std::search(file.begin(), file.end(), std::begin(pixel_tag), std::end(pixel_tag)) - file.begin();
    ASSERT_LT(static_cast<std::size_t>(at), file.size());
    file[at + 8] = 0x00, file[at + 9] = 0xFF, file[at + 10] = 0x00, file[at + 11] = 0xFF;
    try {
        codecs::dicom_decode(file.data(), file.size());
        ADD_FAILURE();
    } catch (const codecs::dicom_image_read_error& e) {
        EXPECT_STREQ(e.what(), "DICOM element (7FE0,0010) claims 4278255360 bytes, 30 remain");
    }
}

TEST(nifti_codec, plain_gzip_and_swapped_volumes) {
    std::vector<std::uint8_t> voxels(4 * 3 * 2 * 2);
    for (std::size_t i = 0; i < voxels.size(); i += 2) voxels[i] = static_cast<std::uint8_t>(i);
    const auto plain = test_fixtures::nifti1({4, 3, 2}, DT_INT16, 16, voxels);
    auto volume = codecs::nifti_decode(plain.data(), plain.size(), 0);
    EXPECT_EQ(volume.shape, (std::vector<std::int32_t>{2, 3, 4, 1}));
    EXPECT_EQ(volume.dtype, 6);
    EXPECT_EQ(volume.data, voxels);
    EXPECT_EQ(volume.transform, (std::vector<std::int32_t>{8, 1, 2, 1, 0, 0, 0, 0, 0, 0}));

    const auto packed = test_fixtures::gzip(plain);
    EXPECT_EQ(codecs::nifti_decode(packed.data(), packed.size(), 0).data, voxels);  // grows from 668 bytes

    const auto swapped = test_fixtures::nifti1({4, 3, 2}, DT_INT16, 16, voxels, true);
    EXPECT_EQ(swapped[3], 0x5C);
    volume = codecs::nifti_decode(swapped.data(), swapped.size(), 48);
    EXPECT_EQ(volume.data, voxels);

    const auto rgb = test_fixtures::nifti1({4, 3, 2}, DT_RGB24, 24, std::vector<std::uint8_t>(72, 5));
    volume = codecs::nifti_decode(rgb.data(), rgb.size(), 72);
    EXPECT_EQ(volume.shape, (std::vector<std::int32_t>{2, 3, 4, 3}));
    EXPECT_EQ(volume.data.size(), 72u);
    const auto rgba = test_fixtures::nifti1({4, 3, 2}, DT_RGBA32, 32, std::vector<std::uint8_t>(96, 5));
    EXPECT_EQ(codecs::nifti_decode(rgba.data(), rgba.size(), 0).shape, (std::vector<std::int32_t>{2, 3, 4, 4}));
}

TEST(nifti_codec, refusals) {
    auto message_of = [](const std::vector<std::uint8_t>& bytes) -> std::string {
        try {
            codecs::nifti_decode(bytes.data(), bytes.size(), 0);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    };
    const std::vector<std::uint8_t> voxels(24, 1);
    EXPECT_EQ(message_of(std::vector<std::uint8_t>(400, 7)), "Unknown nifti data type.");
    // A NIfTI-2 header whose number of dimensions is far past 7: nifticlib would index past its
    // eight-entry array, so the header is refused before it gets there.
    std::vector<std::uint8_t> bad_rank(560, 9);
    const std::uint32_t nifti2_size = 540;
    std::memcpy(bad_rank.data(), &nifti2_size, 4);
    std::memcpy(bad_rank.data() + 4, "n+2\0", 4);
    EXPECT_EQ(message_of(bad_rank), "Unknown nifti data type.");
    EXPECT_EQ(message_of(test_fixtures::nifti1({3, 2}, DT_COMPLEX64, 64, std::vector<std::uint8_t>(48))), "Complex nifti is not supported.");
    EXPECT_EQ(message_of(test_fixtures::nifti1({3, 2}, DT_FLOAT128, 128, std::vector<std::uint8_t>(96))), "Unsupported data type (FLOAT128)");
    auto cut = test_fixtures::gzip(test_fixtures::nifti1({4, 3, 2}, DT_UINT8, 8, voxels));
    cut.resize(cut.size() - 12);
    EXPECT_EQ(message_of(cut), "Unknown nifti data type.");
    auto short_data = test_fixtures::nifti1({4, 3, 2}, DT_UINT8, 8, voxels);
    short_data.resize(short_data.size() - 1);
    EXPECT_EQ(message_of(short_data), "Unknown nifti data type.");
}

}  // namespace
