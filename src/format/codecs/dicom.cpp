#include "format/codecs/dicom.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include "format/codecs/exception.hpp"
#include "format/codecs/jpeg2000.hpp"

namespace codecs {
namespace {

std::uint8_t element_dtype(std::uint16_t bits, std::uint16_t representation) {
    const bool is_signed = representation == 1;
    switch (bits) {
        case 8: return is_signed ? 5 : 1;
        case 16: return is_signed ? 6 : 2;
        case 32: return is_signed ? 7 : 3;
        default: throw dicom_image_read_error("Error reading DICOM image.");
    }
}

}  // namespace

dicom_image dicom_decode(const std::uint8_t* data, std::size_t size) {
    DcmInputBufferStream stream;
    stream.setBuffer(data, static_cast<offile_off_t>(size));
    stream.setEos();
    DcmFileFormat file;
    file.transferInit();
    // What was read is used even when the read stops early; missing attributes read as 0.
    (void)file.read(stream, EXS_Unknown, EGL_noChange, 4096);
    file.transferEnd();
    DcmDataset& set = *file.getDataset();

    dicom_image image;
    std::uint16_t representation = 0;
    set.findAndGetUint16(DCM_Rows, image.rows);
    set.findAndGetUint16(DCM_Columns, image.columns);
    set.findAndGetUint16(DCM_SamplesPerPixel, image.samples_per_pixel);
    set.findAndGetUint16(DCM_BitsAllocated, image.bits_allocated);
    set.findAndGetUint16(DCM_PixelRepresentation, representation);
    image.dtype = element_dtype(image.bits_allocated, representation);
    Sint32 frames = 1;
    if (set.tagExists(DCM_NumberOfFrames)) {
        frames = 0;
        set.findAndGetSint32(DCM_NumberOfFrames, frames);
    }
    image.number_of_frames = frames;
    for (unsigned long i = 0; i < 6; ++i) {
        set.findAndGetFloat64(DCM_ImageOrientationPatient, image.orientation[i], i);
    }
    for (unsigned long i = 0; i < 3; ++i) {
        set.findAndGetFloat64(DCM_ImagePositionPatient, image.position[i], i);
    }
    if (frames == 0) {
        return image;
    }
    if (frames < 0) {
        throw dicom_image_read_error("Error reading DICOM image.");
    }

    const E_TransferSyntax syntax = set.getOriginalXfer();
    const DcmXfer xfer(syntax);
    if (xfer.isEncapsulated()) {
        if (syntax == EXS_JPEG2000LosslessOnly || syntax == EXS_JPEG2000) {
            DcmElement* element = nullptr;
            OFCondition status = set.findAndGetElement(DCM_PixelData, element);
            if (status.bad() || element == nullptr) {
                throw dicom_image_read_error("{}", status.bad() ? status.text() : "Pixel data not found");
            }
            auto* pixels = static_cast<DcmPixelData*>(element);
            E_TransferSyntax representation_xfer = EXS_Unknown;
            const DcmRepresentationParameter* parameter = nullptr;
            pixels->getOriginalRepresentationKey(representation_xfer, parameter);
            DcmPixelSequence* sequence = nullptr;
            status = pixels->getEncapsulatedRepresentation(representation_xfer, parameter, sequence);
            if (status.bad() || sequence == nullptr) {
                throw dicom_image_read_error("{}", status.bad() ? status.text() : "Pixel sequence not found");
            }
            DcmPixelItem* item = nullptr;
            status = sequence->getItem(item, 1);
            Uint8* fragment = nullptr;
            if (status.good() && item != nullptr && item->getLength() > 0) {
                status = item->getUint8Array(fragment);
            }
            if (status.bad() || item == nullptr || item->getLength() == 0 || fragment == nullptr) {
                throw dicom_image_read_error("{}", status.bad() ? status.text() : "Empty pixel data fragment");
            }
            image_bytes decoded = jpeg2000_decode_codestream(fragment, item->getLength());
            image.data = std::move(decoded.data);
            image.bits_allocated = 8;
            image.dtype = 1;
        } else if (set.chooseRepresentation(EXS_LittleEndianExplicit, nullptr).bad()) {
            throw dicom_image_read_error("Unable to decode pixel data");
        }
    }
    if (image.data.empty()) {
        const Uint8* pixels = nullptr;
        unsigned long count = 0;
        if (set.findAndGetUint8Array(DCM_PixelData, pixels, &count, OFTrue).bad() || pixels == nullptr) {
            throw dicom_image_read_error("unable to read pixel data from dicom");
        }
        image.data.assign(pixels, pixels + count);
    }
    const std::uint64_t needed = std::uint64_t{image.rows} * image.columns * image.samples_per_pixel *
                                 static_cast<std::uint64_t>(frames) * (image.bits_allocated / 8);
    if (image.data.size() < needed) {
        throw dicom_image_read_error("DICOM pixel data holds {} bytes, {} frames of {}x{}x{} need {}",
                                     image.data.size(), frames, image.rows, image.columns,
                                     image.samples_per_pixel, needed);
    }
    image.data.resize(needed);
    return image;
}

}  // namespace codecs
