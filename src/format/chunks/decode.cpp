#include "format/chunks/decode.hpp"

#include <memory>
#include <vector>

#include "format/chunks/exception.hpp"
#include "format/codecs/apng.hpp"
#include "format/codecs/bmp.hpp"
#include "format/codecs/dicom.hpp"
#include "format/codecs/jpeg.hpp"
#include "format/codecs/jpeg2000.hpp"
#include "format/codecs/log.hpp"
#include "format/codecs/lz4.hpp"
#include "format/codecs/nifti.hpp"
#include "format/codecs/png.hpp"
#include "format/codecs/stl.hpp"
#include "format/codecs/tiff.hpp"
#include "nd/convert.hpp"
#include "nd/impl/vector_array.hpp"

namespace chunk_format {
namespace {

using codecs::compression;
using byte_vector = std::vector<std::uint8_t>;

std::uint64_t element_size(nd::dtype d) {
    return nd::is_numeric(d) ? nd::dtype_size(d) : 1;
}

// An array over a byte vector it owns.
nd::array over(byte_vector bytes, const qen::shape& shape, nd::dtype dtype) {
    auto owner = std::make_shared<const byte_vector>(std::move(bytes));
    const nd::byte_span span(owner->data(), owner->size());
    return nd::array::from_shared_data(std::move(owner), span, shape, dtype);
}

// Refuse decoded bytes that don't fill the shape and dtype they are read as. Non-numeric
// elements (text, objects, raw bytes) carry their own lengths and are not counted.
void check_size(std::size_t bytes, const qen::shape& shape, nd::dtype dtype, compression code) {
    if (!nd::is_numeric(dtype) || shape.is_unknown()) {
        return;
    }
    const std::uint64_t needed = static_cast<std::uint64_t>(shape.volume()) * element_size(dtype);
    if (bytes != needed) {
        throw invalid_sample("Decoded {} sample holds {} bytes, its shape {} of {} needs {}",
                             codecs::compression_name(code), bytes, fmt::join(shape.extents(), "x"),
                             nd::dtype_name(dtype), needed);
    }
}

// Convert `count` elements of type `from` to `to`, one element per value.
byte_vector convert_elements(const byte_vector& bytes, nd::dtype from, nd::dtype to) {
    const std::size_t count = bytes.size() / nd::dtype_size(from);
    return nd::visit_numeric(from, [&]<class S>() {
        return nd::visit_numeric(to, [&]<class T>() {
            byte_vector out(count * sizeof(T));
            const S* src = reinterpret_cast<const S*>(bytes.data());
            T* dst = reinterpret_cast<T*>(out.data());
            for (std::size_t i = 0; i < count; ++i) {
                dst[i] = nd::cast_conversion<S, T>{}(src[i]);
            }
            return out;
        });
    });
}

nd::array decode_png(std::span<const std::uint8_t> bytes, const qen::shape& shape, bool detect, nd::dtype dtype) {
    if (nd::code(dtype) > 15) {
        throw nd::unknown_dtype();
    }
    codecs::png_image image = codecs::png_decode(bytes.data(), bytes.size());
    if (image.data.empty()) {
        throw invalid_sample("PNG sample of {} bytes can't be decoded", bytes.size());
    }
    const qen::shape result_shape = detect ? qen::shape{image.height, image.width, image.channels} : shape;
    // The stored samples are unsigned 8 or 16 bits; signed requests read the same bits as signed.
    const bool wide = image.bit_depth == 16;
    nd::dtype stored = wide ? nd::dtype::uint16 : nd::dtype::uint8;
    switch (dtype) {
        case nd::dtype::int8:
        case nd::dtype::int16:
        case nd::dtype::int32:
        case nd::dtype::int64: stored = wide ? nd::dtype::int16 : nd::dtype::int8; break;
        case nd::dtype::str:
        case nd::dtype::object:
        case nd::dtype::bytes: stored = dtype; break;
        default: break;
    }
    byte_vector data = stored == dtype ? std::move(image.data) : convert_elements(image.data, stored, dtype);
    check_size(data.size(), result_shape, dtype, compression::png);
    return over(std::move(data), result_shape, dtype);
}

// The image rule for decoders of 8-bit pixels.
nd::array from_image(codecs::image_bytes image, const qen::shape& shape, bool detect, nd::dtype dtype,
                     compression code, std::size_t stored_bytes) {
    if (image.width == 0 || image.height == 0 || image.data.empty()) {
        throw invalid_sample("{} sample of {} bytes can't be decoded", codecs::compression_name(code), stored_bytes);
    }
    if (!detect) {
        check_size(image.data.size(), shape, dtype, code);
        return over(std::move(image.data), shape, dtype);
    }
    const std::uint64_t n = image.data.size();
    const std::uint64_t area = std::uint64_t{image.width} * image.height;
    const std::uint64_t d = n / area;
    const std::uint64_t c = d != 0 ? n / (area * d) : n / area;
    const nd::dtype result = c == 4 ? nd::dtype::uint32 : c == 2 ? nd::dtype::uint16 : nd::dtype::uint8;
    const qen::shape result_shape{image.height, image.width, static_cast<std::int64_t>(d)};
    check_size(n, result_shape, result, code);
    return over(std::move(image.data), result_shape, result);
}

// Reverse the blocks of `block` bytes within each group of `count` blocks, in place.
void reverse_blocks(byte_vector& data, std::size_t groups, std::size_t count, std::size_t block) {
    for (std::size_t g = 0; g < groups; ++g) {
        std::uint8_t* base = data.data() + g * count * block;
        for (std::size_t i = 0, j = count - 1; i < j; ++i, --j) {
            std::swap_ranges(base + i * block, base + (i + 1) * block, base + j * block);
        }
    }
}

nd::array decode_dicom(std::span<const std::uint8_t> bytes) {
    codecs::dicom_image image = codecs::dicom_decode(bytes.data(), bytes.size());
    const auto dtype = static_cast<nd::dtype>(image.dtype);
    const std::int64_t frames = image.number_of_frames;
    const qen::shape shape = frames >= 2 ? qen::shape{frames, image.columns, image.rows, image.samples_per_pixel}
                                         : qen::shape{image.columns, image.rows, image.samples_per_pixel};
    check_size(image.data.size(), shape, dtype, compression::dcm);
    // The first axis after the frames runs backwards.
    const std::size_t block = std::size_t{image.rows} * image.samples_per_pixel * nd::dtype_size(dtype);
    if (image.columns > 1 && block > 0) {
        reverse_blocks(image.data, frames >= 2 ? static_cast<std::size_t>(frames) : 1, image.columns, block);
    }
    return over(std::move(image.data), shape, dtype);
}

nd::array decode_nifti(std::span<const std::uint8_t> bytes, const qen::shape& shape, nd::dtype dtype) {
    const std::uint64_t expected = shape.is_unknown() ? 0 : element_size(dtype) * static_cast<std::uint64_t>(shape.volume());
    codecs::nifti_volume volume = codecs::nifti_decode(bytes.data(), bytes.size(), expected);
    std::vector<std::int64_t> extents(volume.shape.begin(), volume.shape.end());
    const qen::shape result_shape{std::span<const std::int64_t>(extents)};
    const auto result = static_cast<nd::dtype>(volume.dtype);
    check_size(volume.data.size(), result_shape, result, compression::nii);
    // The physical extents and channel count travel with the voxels.
    return nd::make_array_with_transform(over(std::move(volume.data), result_shape, result), std::move(volume.transform));
}

nd::array decode_stl(std::span<const std::uint8_t> bytes) {
    codecs::stl_mesh mesh = codecs::stl_decode(bytes.data(), bytes.size());
    byte_vector data(std::size_t{mesh.faces} * 9 * sizeof(float));
    // A mesh without faces has no vertex storage at all: nothing to copy, and no pointer to copy from.
    if (!data.empty()) {
        std::memcpy(data.data(), mesh.vertices.data(), data.size());
    }
    return over(std::move(data), qen::shape{mesh.faces, 3, 3}, nd::dtype::float32);
}

bool has_image_signature(std::span<const std::uint8_t> b) {
    const compression c = codecs::detect_compression(b.data(), b.size());
    return c == compression::png || c == compression::jpeg;
}

}  // namespace

nd::array decompress_sample(std::span<const std::uint8_t> bytes, const qen::shape& shape, bool detect,
                            nd::dtype dtype, compression code) {
    if (detect) {
        code = codecs::detect_compression(bytes.data(), bytes.size());
    } else if (code == compression::lz4 && has_image_signature(bytes)) {
        // Image bytes stored unchanged in an lz4 column are read as the image they are.
        code = codecs::detect_compression(bytes.data(), bytes.size());
        detect = true;
    }
    switch (code) {
        case compression::null:
        case compression::wav:
        case compression::mp3:
        case compression::mp4:
        case compression::mkv:
        case compression::avi:
            check_size(bytes.size(), shape, dtype, code);
            return over(byte_vector(bytes.begin(), bytes.end()), shape, dtype);
        case compression::png: return decode_png(bytes, shape, detect, dtype);
        case compression::apng:
            return from_image(codecs::apng_decode(bytes.data(), bytes.size()), shape, detect, dtype, code, bytes.size());
        case compression::jpeg:
            return from_image(codecs::jpeg_decode(bytes.data(), bytes.size()), shape, detect, dtype, code, bytes.size());
        case compression::tif:
            return from_image(codecs::tiff_decode(bytes.data(), bytes.size()), shape, detect, dtype, code, bytes.size());
        case compression::jp2:
            return from_image(codecs::jpeg2000_decode(bytes.data(), bytes.size()), shape, detect, dtype, code,
                              bytes.size());
        case compression::bmp:
            return from_image(codecs::bmp_decode(bytes.data(), bytes.size()), shape, detect, dtype, code, bytes.size());
        case compression::nii:
        case compression::nii_gz: return decode_nifti(bytes, shape, dtype);
        case compression::dcm: return decode_dicom(bytes);
        case compression::lz4: {
            const std::uint64_t expected = shape.is_unknown() ? 1 : static_cast<std::uint64_t>(shape.volume());
            const std::uint64_t limit = nd::is_numeric(dtype) && !shape.is_unknown()
                                            ? expected * element_size(dtype)
                                            : std::numeric_limits<std::uint64_t>::max();
            byte_vector data = codecs::lz4_decompress(bytes.data(), bytes.size(), expected,
                                                      static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX)));
            if (expected != 0) {
                check_size(data.size(), shape, dtype, code);
            }
            return over(std::move(data), shape, dtype);
        }
        case compression::stl: return decode_stl(bytes);
        default: return over({}, qen::shape{}, dtype);
    }
}

}  // namespace chunk_format
