// JPEG 2000 through OpenJPEG: JP2 files for jp2 samples and bare codestreams for DICOM pixel
// data, reduced to 8 bits per sample with the channels of each pixel side by side.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/codecs/image.hpp"

namespace codecs {

// Decode a JP2 file. Throws codecs::exception when the header can't be read, the decoder fails,
// or the image has components this reader can't convert (2 components, subsampled components,
// sYCC, eYCC or CMYK colour).
image_bytes jpeg2000_decode(const std::uint8_t* data, std::size_t size);

// The same for a bare JPEG 2000 codestream.
image_bytes jpeg2000_decode_codestream(const std::uint8_t* data, std::size_t size);

}  // namespace codecs
