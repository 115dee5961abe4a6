#include "format/chunks/writer.hpp"

#include "format/chunks/exception.hpp"
#include "format/codecs/exception.hpp"
#include "format/codecs/jpeg.hpp"
#include "format/codecs/lz4.hpp"
#include "format/codecs/png.hpp"
#include "format/codecs/stl.hpp"
#include "nd/exception.hpp"

namespace chunk_format {
namespace {

using codecs::compression;

std::span<const std::uint8_t> bytes_of(const nd::array& a) {
    if (a.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    return a.data();
}

bool has_png_signature(std::span<const std::uint8_t> b) {
    return b.size() >= 8 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G';
}
bool has_jpeg_signature(std::span<const std::uint8_t> b) {
    return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

// The image shape of PNG or JPEG bytes; nullopt when they carry neither signature.
std::optional<qen::shape> image_shape(std::span<const std::uint8_t> b) {
    if (has_png_signature(b)) {
        const auto h = codecs::png_read_header(b.data(), b.size());
        return qen::shape{h.height, h.width, h.channels};
    }
    if (has_jpeg_signature(b)) {
        const auto h = codecs::jpeg_read_header(b.data(), b.size());
        return qen::shape{h.height, h.width, h.components};
    }
    return std::nullopt;
}

}  // namespace

qen::shape compressed_sample_shape(std::span<const std::uint8_t> bytes, compression code) {
    switch (code) {
        case compression::png:
        case compression::jpeg: {
            // Bytes of the other image format are read back by their signature, so both count.
            const auto shape = image_shape(bytes);
            if (!shape || shape->volume() == 0) {
                throw invalid_sample("Bytes of {} are not a {} image the engine can read back", bytes.size(),
                                     codecs::compression_name(code));
            }
            return *shape;
        }
        case compression::lz4: {
            if (auto shape = image_shape(bytes); shape && shape->volume() != 0) {
                return *shape;
            }
            try {
                (void)codecs::lz4_decompress(bytes.data(), bytes.size(), 1);
            } catch (const codecs::lz4_error& e) {
                throw invalid_sample("Bytes of {} are not LZ4 data the engine can read back: {}", bytes.size(),
                                     e.what());
            }
            return qen::shape{1};
        }
        case compression::nii:
        case compression::nii_gz:
        case compression::dcm: return qen::shape{1};
        case compression::stl: return qen::shape{codecs::stl_triangle_count(bytes.data(), bytes.size()), 3, 3};
        default:
            throw wrong_sample_compression("It is not possible to detect sample shape from the compression header: {}",
                                           codecs::compression_name(code));
    }
}

std::vector<std::uint8_t> compress_sample(const nd::array& sample, compression code) {
    const auto bytes = bytes_of(sample);
    switch (code) {
        case compression::null: return {bytes.begin(), bytes.end()};
        case compression::png:
        case compression::jpeg: {
            const qen::shape shape = sample.shape();
            if (shape.size() < 2 || shape.size() > 3) {
                throw invalid_sample("A {} image is an array of 2 or 3 dimensions, not {}",
                                     codecs::compression_name(code), shape.size());
            }
            const auto height = static_cast<std::uint32_t>(shape[0]);
            const auto width = static_cast<std::uint32_t>(shape[1]);
            if (code == compression::png) {
                return codecs::png_encode(width, height, shape.size() >= 3 ? static_cast<std::uint32_t>(shape[2]) : 1,
                                          bytes.data(), bytes.size());
            }
            if (sample.dtype() != nd::dtype::uint8) {
                throw invalid_sample("A jpeg image holds uint8 pixels, not {}", nd::dtype_name(sample.dtype()));
            }
            std::vector<std::uint8_t> out;
            codecs::jpeg_encode(bytes.data(), bytes.size(), width, height, out);
            return out;
        }
        case compression::lz4: return codecs::lz4_compress(bytes.data(), bytes.size());
        default:
            throw compression_type_is_not_supported("Compression type is not supported: {}",
                                                    codecs::compression_name(code));
    }
}

chunk_writer::~chunk_writer() = default;

void chunk_writer::add_array(const nd::array& batch) {
    if (batch.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    if (batch.kind() == nd::storage_kind::inline_value || batch.shape().empty()) {
        add_sample(batch);
        return;
    }
    const std::int64_t n = batch.shape()[0];
    for (std::int64_t i = 0; i < n; ++i) {
        add_sample(batch[i]);
    }
}

void chunk_writer::append_(const qen::shape& shape, bool none, std::span<const std::uint8_t> bytes) {
    const auto extents = shape.extents();
    tables_.add_shape(std::span<const std::int64_t>(extents.data(), extents.size()), none);
    tables_.add_length(bytes.size());
    payload_.insert(payload_.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> chunk_writer::build() {
    std::vector<std::uint8_t> out;
    out.reserve(tables_.header_size() + size());
    tables_.write_header(out);
    const std::vector<std::uint8_t> payload = take_bytes();
    out.insert(out.end(), payload.begin(), payload.end());
    out.shrink_to_fit();
    return out;
}

namespace impl {

void uncompressed_chunk::add_sample(nd::array sample) {
    sample = nd::eval(std::move(sample));
    append_(sample.shape(), sample.is_none(), bytes_of(sample));
}

void chunk_compressed_chunk::add_sample(nd::array sample) {
    sample = nd::eval(std::move(sample));
    append_(sample.shape(), sample.is_none(), bytes_of(sample));
}

std::uint64_t chunk_compressed_chunk::size() const {
    const std::uint64_t n = payload_.size();
    return n > codecs::lz4_max_input ? 4 : n + n / 255 + 20;
}

std::vector<std::uint8_t> chunk_compressed_chunk::take_bytes() {
    // The payload is always LZ4, whatever non-zero chunk compression the column names.
    return codecs::lz4_compress(payload_.data(), payload_.size());
}

void sample_compressed_chunk::add_sample(nd::array sample) {
    sample = nd::eval(std::move(sample));
    if (sample.dtype() == nd::dtype::bytes) {
        const auto bytes = bytes_of(sample);
        append_(compressed_sample_shape(bytes, sample_compression_), sample.is_none(), bytes);
        return;
    }
    qen::shape shape = sample.shape();
    if (shape.empty()) {
        shape = qen::shape{1};
    }
    const std::vector<std::uint8_t> stored = compress_sample(sample, sample_compression_);
    append_(shape, sample.is_none(), stored);
}

}  // namespace impl

std::unique_ptr<chunk_writer> make_chunk_writer(compression chunk, compression sample) {
    if (chunk != compression::null) {
        return std::make_unique<impl::chunk_compressed_chunk>(chunk);
    }
    if (sample != compression::null) {
        return std::make_unique<impl::sample_compressed_chunk>(sample);
    }
    return std::make_unique<impl::uncompressed_chunk>();
}

std::vector<std::uint8_t> build_chunk(const nd::array& batch, compression chunk, compression sample) {
    const auto writer = make_chunk_writer(chunk, sample);
    writer->add_array(batch);
    return writer->build();
}

}  // namespace chunk_format
