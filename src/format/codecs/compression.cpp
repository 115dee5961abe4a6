#include "format/codecs/compression.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "format/codecs/log.hpp"

namespace codecs {
namespace {

constexpr std::array<std::string_view, 17> names = {
    "null", "png", "apng", "jpeg", "tif", "jp2", "bmp", "nii", "nii.gz",
    "dcm",  "lz4", "wav",  "mp3",  "mp4", "mkv", "avi", "stl",
};

bool starts_with(const std::uint8_t* data, std::size_t size, std::string_view prefix,
                 std::size_t at = 0) noexcept {
    return size >= at + prefix.size() && std::memcmp(data + at, prefix.data(), prefix.size()) == 0;
}

std::uint32_t read_le32(const std::uint8_t* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

bool is_gzip(const std::uint8_t* data, std::size_t size) noexcept {
    return size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
}

// MPEG audio: an ID3v2 tag, or a frame header (11 sync bits, a defined version and layer).
bool is_mp3(const std::uint8_t* b) noexcept {
    if (b[0] == 'I' && b[1] == 'D' && b[2] == '3') {
        return true;
    }
    const bool sync = b[0] == 0xFF && (b[1] & 0xE0) == 0xE0;
    const int version = (b[1] >> 3) & 3;
    const int layer = (b[1] >> 1) & 3;
    const int bitrate = b[2] >> 4;
    const int rate = (b[2] >> 2) & 3;
    return sync && version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

}  // namespace

compression compression_from_string(std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            return static_cast<compression>(i);
        }
    }
    if (name == "jpg") {
        return compression::jpeg;
    }
    if (name == "tiff") {
        return compression::tif;
    }
    if (name == "jpeg2000") {
        return compression::jp2;
    }
    impl::log(impl::log_level::warning, fmt::format("unknown compression: {}", name));
    return compression::unknown;
}

std::string_view compression_name(compression code) noexcept {
    const auto i = static_cast<std::size_t>(code);
    return i < names.size() ? names[i] : std::string_view("unknown");
}

std::string compression_to_string(compression code) {
    return std::string(compression_name(code));
}

bool is_nifti(const std::uint8_t* b, std::size_t n) noexcept {
    if (n < 348) {
        return is_gzip(b, n);
    }
    const bool size348 = starts_with(b, n, {"\x5C\x01\x00\x00", 4}) || starts_with(b, n, {"\x00\x00\x01\x5C", 4});
    if (size348 && (starts_with(b, n, "ni1", 344) || starts_with(b, n, "n+1", 344))) {
        return true;
    }
    if (n >= 540) {
        const bool size540 = starts_with(b, n, {"\x1C\x02\x00\x00", 4}) || starts_with(b, n, {"\x00\x00\x02\x1C", 4});
        if (size540 && (starts_with(b, n, "ni2", 4) || starts_with(b, n, "n+2", 4))) {
            return true;
        }
    }
    return is_gzip(b, n);
}

compression detect_compression(const std::uint8_t* b, std::size_t n) noexcept {
    if (n < 4) {
        return compression::null;
    }
    if (n >= 132 && starts_with(b, n, "DICM", 128)) {
        return compression::dcm;
    }
    if (is_nifti(b, n)) {
        return compression::nii;
    }
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        return compression::jpeg;
    }
    if (starts_with(b, n, "\x89PNG")) {
        return compression::png;
    }
    if (b[0] == 'B' && b[1] == 'M') {
        return compression::bmp;
    }
    if (is_mp3(b)) {
        return compression::mp3;
    }
    switch (read_le32(b)) {
        case 0x184D2204: return compression::lz4;
        case 0xA3DF451A: return compression::mkv;
        case 0x002A4949: return compression::tif;
        case 0x46464952: return compression::wav;  // "RIFF"
        default: break;
    }
    if (n < 12) {
        return compression::null;
    }
    if (starts_with(b, n, {"\xFF\x4F\xFF\x51", 4}) ||
        starts_with(b, n, {"\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12})) {
        return compression::jp2;
    }
    if (starts_with(b, n, "ftyp", 4)) {
        return compression::mp4;
    }
    if (starts_with(b, n, "solid")) {
        return compression::stl;
    }
    if (n >= 84 && static_cast<std::uint32_t>(84 + 50 * read_le32(b + 80)) == static_cast<std::uint32_t>(n)) {
        return compression::stl;
    }
    return compression::null;
}

}  // namespace codecs
