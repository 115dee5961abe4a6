// Errors of the sample codecs. Every failure kind is its own class below codecs::exception, and
// what() is the formatted message.
#pragma once

#include "runtime/base/exception.hpp"

namespace codecs {

struct exception : base::exception {
    using base::exception::exception;
};

// JPEG
struct invalid_jpeg_channels : exception {
    using exception::exception;
};

// BMP
struct invalid_bmp_file : exception {
    using exception::exception;
};
struct bmp_unexpected_color_mask : exception {
    using exception::exception;
};
struct bmp_unexpected_color_space : exception {
    using exception::exception;
};
struct bmp_unexpected_orientation : exception {
    using exception::exception;
};
struct bmp_unexpected_pixel_format : exception {
    using exception::exception;
};

// DICOM
struct dicom_image_read_error : exception {
    using exception::exception;
};

// PNG: pixel layouts the encoder cannot describe.
struct unsupported_png_format : exception {
    using exception::exception;
};

// LZ4: damaged, truncated or oversized blocks and frames.
struct lz4_error : exception {
    using exception::exception;
};

// Bytes too short for the header or pixel data they announce.
struct truncated_sample : exception {
    using exception::exception;
};

}  // namespace codecs
