// The compression codes every column records for its samples and chunks, their names, and the
// detector that guesses a code from a sample's leading bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace codecs {

enum class compression : std::uint8_t {
    null = 0,
    png = 1,
    apng = 2,
    jpeg = 3,
    tif = 4,
    jp2 = 5,
    bmp = 6,
    nii = 7,
    nii_gz = 8,
    dcm = 9,
    lz4 = 10,
    wav = 11,
    mp3 = 12,
    mp4 = 13,
    mkv = 14,
    avi = 15,
    stl = 16,
    unknown = 17,
};

// Return the code of a compression name (exact, case-sensitive; "jpg", "tiff" and "jpeg2000"
// are accepted too). Any other text logs "unknown compression: {}" and gives `unknown`.
compression compression_from_string(std::string_view name);

// Return the canonical name of a code; 17 and above give "unknown".
std::string compression_to_string(compression code);
std::string_view compression_name(compression code) noexcept;

// Return the code the leading bytes suggest, or `null` when nothing matches. Reads at most the
// first 348 bytes and never beyond `size`.
compression detect_compression(const std::uint8_t* data, std::size_t size) noexcept;

// Whether the bytes hold a NIfTI-1 or NIfTI-2 header, or are a gzip stream.
bool is_nifti(const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace codecs
