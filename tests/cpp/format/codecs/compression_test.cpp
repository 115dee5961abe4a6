#include "format/codecs/compression.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using codecs::compression;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values, std::size_t size = 0) {
    std::vector<std::uint8_t> out(values.begin(), values.end());
    if (size > out.size()) {
        out.resize(size, 0);
    }
    return out;
}

TEST(compression_names, parse_and_print) {
    for (int c = 0; c <= 16; ++c) {
        const auto code = static_cast<compression>(c);
        EXPECT_EQ(codecs::compression_from_string(codecs::compression_to_string(code)), code) << c;
    }
    struct alias { const char* name; compression code; const char* canonical; };
    for (const alias& a : {alias{"jpg", compression::jpeg, "jpeg"}, alias{"tiff", compression::tif, "tif"},
                           alias{"jpeg2000", compression::jp2, "jp2"}, alias{"nii.gz", compression::nii_gz, "nii.gz"}}) {
        EXPECT_EQ(codecs::compression_from_string(a.name), a.code);
        EXPECT_EQ(codecs::compression_to_string(a.code), a.canonical);
    }
    for (const char* unknown : {"JPEG", "PNG", "", "unknown", " png"}) {
        EXPECT_EQ(codecs::compression_from_string(unknown), compression::unknown) << unknown;
    }
    EXPECT_EQ(codecs::compression_to_string(compression::unknown), "unknown");
    EXPECT_EQ(codecs::compression_to_string(static_cast<compression>(200)), "unknown");
}

TEST(detect_compression, leading_bytes) {
    struct detect_case {
        const char* what;
        std::vector<std::uint8_t> data;
        compression expected;
    };
    std::vector<std::uint8_t> dicom(132, 0);
    dicom[128] = 'D', dicom[129] = 'I', dicom[130] = 'C', dicom[131] = 'M';
    std::vector<std::uint8_t> short_dicom(131, 0);
    short_dicom[127] = 'D', short_dicom[128] = 'I', short_dicom[129] = 'C', short_dicom[130] = 'M';
    std::vector<std::uint8_t> nifti1_big_endian(348, 0);
    nifti1_big_endian[3] = 0x5C, nifti1_big_endian[2] = 0x01;
    nifti1_big_endian[344] = 'n', nifti1_big_endian[345] = '+', nifti1_big_endian[346] = '1';
    std::vector<std::uint8_t> nifti2(540, 0);
    nifti2[0] = 0x1C, nifti2[1] = 0x02, nifti2[4] = 'n', nifti2[5] = 'i', nifti2[6] = '2';
    std::vector<std::uint8_t> ascii_stl{'s', 'o', 'l', 'i', 'd', ' ', 'x', '\n', 0, 0, 0, 0};
    std::vector<std::uint8_t> binary_stl(84 + 100, 0);
    binary_stl[80] = 2;

    const std::vector<detect_case> cases = {
        {"three bytes", bytes({0xFF, 0xD8, 0xFF}), compression::null},
        {"jpeg", bytes({0xFF, 0xD8, 0xFF, 0xE0}), compression::jpeg},
        {"png signature", bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}), compression::png},
        {"bmp", bytes({'B', 'M', 0, 0}), compression::bmp},
        {"lz4 frame", bytes({0x04, 0x22, 0x4D, 0x18}), compression::lz4},
        {"mkv", bytes({0x1A, 0x45, 0xDF, 0xA3}), compression::mkv},
        {"tif little-endian", bytes({0x49, 0x49, 0x2A, 0x00}), compression::tif},
        {"tif big-endian is not recognised", bytes({0x4D, 0x4D, 0x00, 0x2A}, 16), compression::null},
        {"riff", bytes({'R', 'I', 'F', 'F'}), compression::wav},
        {"mp3 id3 tag", bytes({'I', 'D', '3', 4}), compression::mp3},
        {"mp3 frame", bytes({0xFF, 0xFB, 0x90, 0x64}), compression::mp3},
        {"j2k codestream", bytes({0xFF, 0x4F, 0xFF, 0x51}, 12), compression::jp2},
        {"j2k needs 12 bytes", bytes({0xFF, 0x4F, 0xFF, 0x51}, 11), compression::null},
        {"jp2 box", bytes({0, 0, 0, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}), compression::jp2},
        {"mp4", bytes({0, 0, 0, 0x18, 'f', 't', 'y', 'p'}, 12), compression::mp4},
        {"solid in 10 bytes", bytes({'s', 'o', 'l', 'i', 'd'}, 10), compression::null},
        {"ascii stl", ascii_stl, compression::stl},
        {"binary stl without triangles", bytes({}, 84), compression::stl},
        {"binary stl of two triangles", binary_stl, compression::stl},
        {"gzip", bytes({0x1F, 0x8B}, 200), compression::nii},
        {"nifti-1 big-endian", nifti1_big_endian, compression::nii},
        {"nifti-2", nifti2, compression::nii},
        {"dicom", dicom, compression::dcm},
        {"dicom needs 132 bytes", short_dicom, compression::null},
        {"nothing", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}), compression::null},
    };
    for (const detect_case& c : cases) {
        EXPECT_EQ(codecs::detect_compression(c.data.data(), c.data.size()), c.expected) << c.what;
    }
}

}  // namespace
