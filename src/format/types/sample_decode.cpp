#include "format/types/sample_decode.hpp"

#include "format/chunks/decode.hpp"
#include "format/chunks/exception.hpp"
#include "format/codecs/compression.hpp"
#include "format/codecs/dicom.hpp"
#include "format/codecs/lz4.hpp"
#include "format/types/exception.hpp"
#include "nd/cast/cast.hpp"
#include "nd/impl/dynamic_array.hpp"

#include <cstring>
#include <memory>

namespace velari_core {

namespace {

using codecs::compression;
using byte_vector = std::vector<std::uint8_t>;

nd::array over(byte_vector bytes, const qen::shape& shape, nd::dtype dtype) {
    auto owner = std::make_shared<const byte_vector>(std::move(bytes));
    const nd::byte_span span(owner->data(), owner->size());
    return nd::array::from_shared_data(std::move(owner), span, shape, dtype);
}

// 8-bit pixels read as another numeric dtype get their values converted, never reinterpreted.
nd::array as_dtype(nd::array pixels, nd::dtype dtype) {
    if (!nd::is_numeric(dtype) || pixels.dtype() == dtype) {
        return pixels;
    }
    return nd::eval(nd::cast_value(dtype, std::move(pixels)));
}

// DICOM: [rows, columns], then the frame count when there are several frames, then the samples
// per pixel when there are several. The decoder gives frames one after another, so several
// frames are moved behind the pixel position to match that shape.
nd::array decode_dicom(const std::uint8_t* data, std::size_t size) {
    codecs::dicom_image image = codecs::dicom_decode(data, size);
    const auto dtype = static_cast<nd::dtype>(image.dtype);
    const std::size_t frames = image.number_of_frames > 1 ? static_cast<std::size_t>(image.number_of_frames) : 1;
    const std::size_t pixels = std::size_t{image.rows} * image.columns;
    const std::size_t pixel_bytes = std::size_t{image.samples_per_pixel} * nd::dtype_size(dtype);
    if (pixels == 0 || pixel_bytes == 0 || image.data.size() != pixels * frames * pixel_bytes) {
        throw ::chunk_format::invalid_sample("DICOM sample of {} bytes decodes to {} bytes, its {}x{}x{} pixels of {} "
                                           "in {} frames need {}",
                                           size, image.data.size(), image.rows, image.columns,
                                           image.samples_per_pixel, nd::dtype_name(dtype), frames,
                                           pixels * frames * pixel_bytes);
    }
    std::vector<std::int64_t> extents{image.rows, image.columns};
    if (frames > 1) {
        extents.push_back(static_cast<std::int64_t>(frames));
        byte_vector moved(image.data.size());
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::size_t p = 0; p < pixels; ++p) {
                std::memcpy(moved.data() + (p * frames + f) * pixel_bytes,
                            image.data.data() + (f * pixels + p) * pixel_bytes, pixel_bytes);
            }
        }
        image.data = std::move(moved);
    }
    if (image.samples_per_pixel > 1) {
        extents.push_back(image.samples_per_pixel);
    }
    return over(std::move(image.data), qen::shape(std::span<const std::int64_t>(extents)), dtype);
}

// LZ4 frames: every decompressed byte, as one-dimensional elements of `dtype`.
nd::array decode_lz4(const std::uint8_t* data, std::size_t size, nd::dtype dtype) {
    byte_vector bytes = codecs::lz4_decompress(data, size, 1);
    const std::size_t width = nd::is_numeric(dtype) ? nd::dtype_size(dtype) : 1;
    if (bytes.size() % width != 0) {
        throw ::chunk_format::invalid_sample("LZ4 sample decompresses to {} bytes, not a whole number of {} elements",
                                           bytes.size(), nd::dtype_name(dtype));
    }
    const auto count = static_cast<std::int64_t>(bytes.size() / width);
    return over(std::move(bytes), qen::shape{count}, dtype);
}

}  // namespace

nd::array decode_compressed_sample(const std::uint8_t* data, std::size_t size, nd::dtype dtype) {
    const std::span<const std::uint8_t> bytes(data, size);
    const compression code = codecs::detect_compression(data, size);
    switch (code) {
    case compression::png: return ::chunk_format::decompress_sample(bytes, {}, true, dtype, code);
    case compression::jpeg: return as_dtype(::chunk_format::decompress_sample(bytes, {}, true, dtype, code), dtype);
    case compression::nii:
    case compression::nii_gz: return ::chunk_format::decompress_sample(bytes, qen::shape::unknown(), false, dtype, code);
    case compression::dcm: return decode_dicom(data, size);
    case compression::lz4: return decode_lz4(data, size, dtype);
    default:
        throw unsupported_sample_compression("Provided sample compression '{}' is not supported",
                                             codecs::compression_name(code));
    }
}

nd::byte_span stored_bytes(const nd::array& sample) {
    if (sample.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    return sample.data();
}

nd::array decode_sample_bytes(const nd::array& sample, nd::dtype dtype) {
    const nd::byte_span bytes = stored_bytes(sample);
    return decode_compressed_sample(bytes.data(), bytes.size(), dtype);
}

nd::array decode_or_cast_sample(nd::array sample, nd::dtype dtype) {
    if (sample.dtype() == nd::dtype::bytes) {
        return decode_sample_bytes(sample, dtype);
    }
    return nd::cast_value(dtype, std::move(sample));
}

nd::array decode_or_cast_image_sample(nd::array sample, nd::dtype dtype) {
    if (sample.dtype() == nd::dtype::bytes && stored_bytes(sample).empty()) {
        return nd::make_none_array(dtype, 3);
    }
    return decode_or_cast_sample(std::move(sample), dtype);
}

nd::array join_sample_arrays(std::vector<nd::array> samples) { return nd::make_dynamic_array(std::move(samples)); }

}  // namespace velari_core
