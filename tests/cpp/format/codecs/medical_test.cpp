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

#include "fixture_files.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

std::vector<std::uint8_t> jpeg2000_fixture(std::uint32_t width, std::uint32_t height, std::uint32_t components,
                                           std::uint32_t precision, bool codestream,
                                           const std::vector<std::int32_t>& samples);

namespace {

struct dicom_spec {
    std::uint16_t rows = 3, columns = 5, samples = 1, bits = 16, representation = 0;
    std::optional<std::string> frames;
    bool orientation = true;
    bool pixel_data = true;
    E_TransferSyntax syntax = EXS_LittleEndianExplicit;
};

std::vector<std::uint8_t> write_dicom(const dicom_spec& s, const std::vector<std::uint8_t>& pixels) {
    DcmFileFormat file;
    DcmDataset* set = file.getDataset();
    set->putAndInsertUint16(DCM_Rows, s.rows);
    set->putAndInsertUint16(DCM_Columns, s.columns);
    set->putAndInsertUint16(DCM_SamplesPerPixel, s.samples);
    set->putAndInsertUint16(DCM_BitsAllocated, s.bits);
    set->putAndInsertUint16(DCM_BitsStored, s.bits);
    set->putAndInsertUint16(DCM_HighBit, static_cast<Uint16>(s.bits - 1));
    set->putAndInsertUint16(DCM_PixelRepresentation, s.representation);
    set->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    set->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    set->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4.5");
    if (s.frames) {
        set->putAndInsertString(DCM_NumberOfFrames, s.frames->c_str());
    }
    if (s.orientation) {
        set->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
        set->putAndInsertString(DCM_ImagePositionPatient, "-12.5\\3\\7");
    }
    if (s.pixel_data && s.syntax == EXS_LittleEndianExplicit) {
        if (s.bits == 16) {
            set->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(pixels.data()),
                                         pixels.size() / 2);
        } else {
            set->putAndInsertUint8Array(DCM_PixelData, pixels.data(), pixels.size());
        }
    } else if (s.pixel_data) {
        auto* element = new DcmPixelData(DCM_PixelData);
        auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
        sequence->insert(new DcmPixelItem(DCM_PixelItemTag));  // empty offset table
        auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
        std::vector<std::uint8_t> even = pixels;
        if (even.size() % 2) even.push_back(0);
        fragment->putUint8Array(even.data(), even.size());
        sequence->insert(fragment);
        element->putOriginalRepresentation(s.syntax, nullptr, sequence);
        set->insert(element);
    }
    const auto path = test_fixtures::temp_path(".dcm");
    const OFCondition status = file.saveFile(path.c_str(), s.syntax);
    EXPECT_TRUE(status.good()) << status.text();
    return test_fixtures::take_file(path);
}

std::vector<std::uint8_t> pattern(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 3 + 1);
    return out;
}

TEST(dicom_codec, uncompressed_images) {
    const auto pixels = pattern(512 * 512 * 2);
    auto file = write_dicom({512, 512}, pixels);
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

    dicom_spec signed_image{3, 5};
    signed_image.representation = 1;
    signed_image.orientation = false;
    file = write_dicom(signed_image, pattern(30));
    image = codecs::dicom_decode(file.data(), file.size());
    EXPECT_EQ(image.dtype, 6);
    EXPECT_EQ(image.orientation, (std::array<double, 6>{}));

    dicom_spec frames{2, 2};
    frames.bits = 8;
    frames.frames = "3";
    file = write_dicom(frames, pattern(12));
    image = codecs::dicom_decode(file.data(), file.size());
    EXPECT_EQ(image.number_of_frames, 3);
    EXPECT_EQ(image.dtype, 1);
    EXPECT_EQ(image.data, pattern(12));

    frames.frames = "0";
    file = write_dicom(frames, pattern(12));
    EXPECT_TRUE(codecs::dicom_decode(file.data(), file.size()).data.empty());
}

TEST(dicom_codec, jpeg2000_pixel_data) {
    std::vector<std::int32_t> samples = {0, 65535, 256, 512, 1024, 2048};
    const auto codestream = jpeg2000_fixture(3, 2, 1, 16, true, samples);
    dicom_spec spec{2, 3};
    spec.syntax = EXS_JPEG2000LosslessOnly;
    const auto file = write_dicom(spec, codestream);
    const auto image = codecs::dicom_decode(file.data(), file.size());
    EXPECT_EQ(image.bits_allocated, 8);
    EXPECT_EQ(image.dtype, 1);
    EXPECT_EQ(image.data, (std::vector<std::uint8_t>{0, 255, 1, 2, 4, 8}));
}

TEST(dicom_codec, refusals) {
    struct refusal { dicom_spec spec; std::size_t bytes; std::string message; };
    dicom_spec twelve_bits;
    twelve_bits.bits = 12;
    dicom_spec no_pixels;
    no_pixels.pixel_data = false;
    dicom_spec short_pixels;
    const std::vector<refusal> cases = {
        {twelve_bits, 30, "Error reading DICOM image."},
        {no_pixels, 30, "unable to read pixel data from dicom"},
        {short_pixels, 20, "DICOM pixel data holds 20 bytes, 1 frames of 3x5x1 need 30"},
    };
    for (const refusal& r : cases) {
        const auto file = write_dicom(r.spec, pattern(r.bytes));
        try {
            codecs::dicom_decode(file.data(), file.size());
            ADD_FAILURE() << r.message;
        } catch (const codecs::dicom_image_read_error& e) {
            EXPECT_EQ(e.what(), r.message);
        }
    }
    const std::vector<std::uint8_t> junk(200, 9);
    EXPECT_THROW(codecs::dicom_decode(junk.data(), junk.size()), codecs::dicom_image_read_error);
}

// A NIfTI-1 volume built by hand: 348-byte header, 4 bytes of extension flag, then the voxels.
std::vector<std::uint8_t> nifti1(std::vector<short> dims, short datatype, short bitpix,
                                 const std::vector<std::uint8_t>& voxels, bool swap = false) {
    nifti_1_header h{};
    h.sizeof_hdr = 348;
    h.dim[0] = static_cast<short>(dims.size());
    for (std::size_t i = 0; i < dims.size(); ++i) h.dim[i + 1] = dims[i];
    h.datatype = datatype;
    h.bitpix = bitpix;
    h.pixdim[1] = 2, h.pixdim[2] = 0.5f, h.pixdim[3] = 1;
    h.vox_offset = 352;
    std::memcpy(h.magic, "n+1", 4);
    std::vector<std::uint8_t> out(352 + voxels.size(), 0);
    std::memcpy(out.data(), &h, sizeof h);
    std::memcpy(out.data() + 352, voxels.data(), voxels.size());
    if (swap) {
        auto flip = [&](std::size_t at, std::size_t width) { std::reverse(out.begin() + at, out.begin() + at + width); };
        flip(0, 4);                                  // sizeof_hdr
        for (int i = 0; i < 8; ++i) flip(40 + 2 * i, 2);  // dim
        flip(70, 2), flip(72, 2);                    // datatype, bitpix
        for (int i = 0; i < 8; ++i) flip(76 + 4 * i, 4);  // pixdim
        flip(108, 4);                                // vox_offset
        for (std::size_t v = 352; v + 1 < out.size(); v += 2) flip(v, 2);  // int16 voxels
    }
    return out;
}

std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&z, data.size()) + 32);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(nifti_codec, plain_gzip_and_swapped_volumes) {
    std::vector<std::uint8_t> voxels(4 * 3 * 2 * 2);
    for (std::size_t i = 0; i < voxels.size(); i += 2) voxels[i] = static_cast<std::uint8_t>(i);
    const auto plain = nifti1({4, 3, 2}, DT_INT16, 16, voxels);
    auto volume = codecs::nifti_decode(plain.data(), plain.size(), 0);
    EXPECT_EQ(volume.shape, (std::vector<std::int32_t>{2, 3, 4, 1}));
    EXPECT_EQ(volume.dtype, 6);
    EXPECT_EQ(volume.data, voxels);
    EXPECT_EQ(volume.transform, (std::vector<std::int32_t>{8, 1, 2, 1, 0, 0, 0, 0, 0, 0}));

    const auto packed = gzip(plain);
    EXPECT_EQ(codecs::nifti_decode(packed.data(), packed.size(), 0).data, voxels);  // grows from 668 bytes

    const auto swapped = nifti1({4, 3, 2}, DT_INT16, 16, voxels, true);
    EXPECT_EQ(swapped[3], 0x5C);
    volume = codecs::nifti_decode(swapped.data(), swapped.size(), 48);
    EXPECT_EQ(volume.data, voxels);

    const auto rgb = nifti1({4, 3, 2}, DT_RGB24, 24, std::vector<std::uint8_t>(72, 5));
    volume = codecs::nifti_decode(rgb.data(), rgb.size(), 72);
    EXPECT_EQ(volume.shape, (std::vector<std::int32_t>{2, 3, 4, 3}));
    EXPECT_EQ(volume.data.size(), 72u);
    const auto rgba = nifti1({4, 3, 2}, DT_RGBA32, 32, std::vector<std::uint8_t>(96, 5));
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
    EXPECT_EQ(message_of(nifti1({3, 2}, DT_COMPLEX64, 64, std::vector<std::uint8_t>(48))), "Complex nifti is not supported.");
    EXPECT_EQ(message_of(nifti1({3, 2}, DT_FLOAT128, 128, std::vector<std::uint8_t>(96))), "Unsupported data type (FLOAT128)");
    auto cut = gzip(nifti1({4, 3, 2}, DT_UINT8, 8, voxels));
    cut.resize(cut.size() - 12);
    EXPECT_EQ(message_of(cut), "Unknown nifti data type.");
    auto short_data = nifti1({4, 3, 2}, DT_UINT8, 8, voxels);
    short_data.resize(short_data.size() - 1);
    EXPECT_EQ(message_of(short_data), "Unknown nifti data type.");
}

}  // namespace
