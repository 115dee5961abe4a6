#include "format/codecs/dicom.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The length field of an explicit VR: 2 bytes, 4 bytes (after 2 reserved ones), or 0 for a VR
// that the standard doesn't define.
int length_field_size(const std::uint8_t* vr) {
    static constexpr const char* short_vrs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO",
                                                "LT", "PN", "SH", "SL", "SS", "ST", "TM", "UI", "UL", "US"};
    static constexpr const char* long_vrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV",
                                               "UC", "UN", "UR", "UT", "UV"};
    for (const char* v : short_vrs) {
        if (vr[0] == v[0] && vr[1] == v[1]) return 2;
    }
    for (const char* v : long_vrs) {
        if (vr[0] == v[0] && vr[1] == v[1]) return 4;
    }
    return 0;
}

struct data_set_start {
    std::size_t offset = 0;  // the first byte after the file meta group
    E_TransferSyntax transfer_syntax = EXS_Unknown;
};

// DCMTK allocates whatever an element's length field claims before it reads the value. Walk the
// element headers of a DICOM file (preamble, file meta group in explicit VR little endian, then
// the data set in the transfer syntax the meta group names, which DCMTK is then made to use) and
// refuse a length that reaches past the bytes, an undefined length where only a sequence or
// encapsulated pixel data may have one, and what the walk can't follow (no preamble, no transfer
// syntax, a VR the standard doesn't define), so that a few bytes can't claim gigabytes.
data_set_start check_element_lengths(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint32_t undefined = 0xFFFFFFFF;
    if (size < 132 || std::memcmp(data + 128, "DICM", 4) != 0) {
        throw dicom_image_read_error("DICOM data of {} bytes lacks the DICM preamble of a DICOM file", size);
    }
    enum class syntax { unknown, implicit_little, explicit_little, explicit_big };
    syntax data_set = syntax::unknown;
    data_set_start start;
    // Undefined-length sequences end at a delimiter; the contents of an undefined-length UN are
    // implicit little-endian, and those of encapsulated pixel data are fragments.
    struct level {
        bool implicit;
        bool encapsulated;
    };
    std::vector<level> levels;
    auto u16 = [&](std::size_t at, bool big) {
        return big ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]) : le16(data + at);
    };
    auto u32 = [&](std::size_t at, bool big) {
        return big ? std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 |
                         std::uint32_t{data[at + 2]} << 8 | data[at + 3]
                   : le32(data + at);
    };
    std::size_t pos = 132;
    while (pos + 8 <= size) {
        const bool meta = start.offset == 0 && le16(data + pos) == 0x0002;
        if (!meta && start.offset == 0) {
            if (data_set == syntax::unknown) {
                throw dicom_image_read_error("DICOM file meta information names no transfer syntax");
            }
            start.offset = pos;
        }
        const bool big = !meta && data_set == syntax::explicit_big;
        const bool nested_implicit = !levels.empty() && levels.back().implicit;
        const bool encapsulated = !levels.empty() && levels.back().encapsulated;
        const bool explicit_vr = meta || (data_set != syntax::implicit_little && !nested_implicit);
        const std::uint16_t group = u16(pos, big && !nested_implicit);
        const std::uint16_t element = u16(pos + 2, big && !nested_implicit);
        const bool pixel_data = group == 0x7FE0 && element == 0x0010;
        std::uint32_t length = 0;
        std::size_t header = 8;
        bool container = false;
        bool may_be_undefined = false;
        bool unknown_value = false;
        if (group == 0xFFFE) {
            length = u32(pos + 4, big && !nested_implicit);
            // Items of a sequence hold elements; fragments of encapsulated pixel data don't.
            container = element == 0xE000 && !encapsulated;
            may_be_undefined = element == 0xE000;
            if (element == 0xE0DD && !levels.empty()) {
                levels.pop_back();
            }
        } else if (explicit_vr) {
            const std::uint8_t* vr = data + pos + 4;
            const int field = length_field_size(vr);
            if (field == 0) {
                throw dicom_image_read_error("DICOM element ({:04X},{:04X}) has the unknown value representation {:02X}{:02X}",
                                             group, element, vr[0], vr[1]);
            }
            if (field == 4) {
                if (pos + 12 > size) {
                    break;
                }
                length = u32(pos + 8, big);
                header = 12;
                container = vr[0] == 'S' && vr[1] == 'Q';
                unknown_value = vr[0] == 'U' && vr[1] == 'N';
                may_be_undefined = container || unknown_value || pixel_data;
            } else {
                length = u16(pos + 6, big);
            }
        } else {
            length = u32(pos + 4, false);
            const DcmEVR vr = DcmTag(group, element).getEVR();
            container = vr == EVR_SQ || (length == undefined && !pixel_data);
            may_be_undefined = container || pixel_data;
        }
        pos += header;
        if (length == undefined) {
            if (!may_be_undefined) {
                throw dicom_image_read_error("DICOM element ({:04X},{:04X}) has an undefined length", group, element);
            }
            if (group != 0xFFFE) {
                levels.push_back({unknown_value || !explicit_vr, pixel_data});
            }
            continue;
        }
        if (length > size - pos) {
            throw dicom_image_read_error("DICOM element ({:04X},{:04X}) claims {} bytes, {} remain", group, element,
                                         length, size - pos);
        }
        if (meta && element == 0x0010) {
            std::string_view uid(reinterpret_cast<const char*>(data + pos), length);
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) {
                uid.remove_suffix(1);
            }
            const DcmXfer xfer(std::string(uid).c_str());
            if (uid.empty() || uid != xfer.getXferID() || xfer.getStreamCompression() != ESC_none ||
                (xfer.isImplicitVR() && xfer.isBigEndian())) {
                throw dicom_image_read_error("DICOM transfer syntax '{}' is not supported", uid);
            }
            start.transfer_syntax = xfer.getXfer();
            data_set = xfer.isImplicitVR() ? syntax::implicit_little
                       : xfer.isBigEndian() ? syntax::explicit_big
                                            : syntax::explicit_little;
        }
        if (!container) {
            pos += length;
        }
    }
    if (start.offset == 0) {
        if (data_set == syntax::unknown) {
            throw dicom_image_read_error("DICOM file meta information names no transfer syntax");
        }
        start.offset = std::min(pos, size);  // meta information alone
    }
    return start;
}

// The element `tag`, or null when absent; a value claiming more bytes than the sample throws.
DcmElement* checked_element(DcmItem& set, const DcmTagKey& tag, std::size_t size, bool search_into_sub = false) {
    DcmElement* element = nullptr;
    if (set.findAndGetElement(tag, element, search_into_sub ? OFTrue : OFFalse).bad() || element == nullptr) {
        return nullptr;
    }
    if (element->getLength() > size) {
        throw dicom_image_read_error("DICOM element ({:04X},{:04X}) claims {} bytes, the sample has {}",
                                     tag.getGroup(), tag.getElement(), element->getLength(), size);
    }
    return element;
}

std::uint16_t read_u16(DcmItem& set, const DcmTagKey& tag, std::size_t size) {
    Uint16 value = 0;
    if (DcmElement* e = checked_element(set, tag, size)) {
        e->getUint16(value);
    }
    return value;
}

}  // namespace

dicom_image dicom_decode(const std::uint8_t* data, std::size_t size) {
    // DCMTK reads the data set alone, in the transfer syntax whose lengths were checked.
    const data_set_start start = check_element_lengths(data, size);
    DcmInputBufferStream stream;
    stream.setBuffer(data + start.offset, static_cast<offile_off_t>(size - start.offset));
    stream.setEos();
    DcmDataset set;
    set.transferInit();
    // What was read is used even when the read stops early; missing attributes read as 0.
    (void)set.read(stream, start.transfer_syntax, EGL_noChange, 4096);
    set.transferEnd();

    dicom_image image;
    std::uint16_t representation = 0;
    image.rows = read_u16(set, DCM_Rows, size);
    image.columns = read_u16(set, DCM_Columns, size);
    image.samples_per_pixel = read_u16(set, DCM_SamplesPerPixel, size);
    image.bits_allocated = read_u16(set, DCM_BitsAllocated, size);
    representation = read_u16(set, DCM_PixelRepresentation, size);
    image.dtype = element_dtype(image.bits_allocated, representation);
    Sint32 frames = 1;
    if (DcmElement* e = checked_element(set, DCM_NumberOfFrames, size)) {
        frames = 0;
        e->getSint32(frames);
    }
    image.number_of_frames = frames;
    if (DcmElement* e = checked_element(set, DCM_ImageOrientationPatient, size)) {
        for (unsigned long i = 0; i < 6; ++i) {
            e->getFloat64(image.orientation[i], i);
        }
    }
    if (DcmElement* e = checked_element(set, DCM_ImagePositionPatient, size)) {
        for (unsigned long i = 0; i < 3; ++i) {
            e->getFloat64(image.position[i], i);
        }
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
            (void)checked_element(set, DCM_PixelData, size);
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
            if (status.good() && item != nullptr && item->getLength() > size) {
                throw dicom_image_read_error("DICOM pixel fragment claims {} bytes, the sample has {}",
                                             item->getLength(), size);
            }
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
        (void)checked_element(set, DCM_PixelData, size, true);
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
