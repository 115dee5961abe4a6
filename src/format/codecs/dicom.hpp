// DICOM samples through DCMTK: the pixel bytes with the attributes that shape and place them.
// Pixel data in a JPEG 2000 transfer syntax goes through this engine's JPEG 2000 decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace codecs {

struct dicom_image {
    std::vector<std::uint8_t> data;  // all frames, in the machine's byte order
    std::uint16_t rows = 0;
    std::uint16_t columns = 0;
    std::uint16_t samples_per_pixel = 0;
    std::int32_t number_of_frames = 1;
    std::uint16_t bits_allocated = 0;
    std::uint8_t dtype = 0;  // element dtype code: uint8/16/32 or int8/16/32
    std::array<double, 6> orientation{};
    std::array<double, 3> position{};
};

// Read a DICOM object. Throws codecs::dicom_image_read_error ("Error reading DICOM image.",
// "Unable to decode pixel data", "unable to read pixel data from dicom", or DCMTK's text), also
// when the pixel data holds fewer bytes than rows × columns × samples × frames need.
dicom_image dicom_decode(const std::uint8_t* data, std::size_t size);

}  // namespace codecs
