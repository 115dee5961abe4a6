#include "format/chunks/loaded_chunk.hpp"

#include <cstring>

#include "format/chunks/exception.hpp"
#include "format/chunks/layout.hpp"
#include "format/codecs/jpeg.hpp"
#include "format/codecs/lz4.hpp"
#include "format/codecs/png.hpp"
#include "nd/exception.hpp"
#include "nd/impl/empty_array.hpp"

namespace chunk_format::impl {
namespace {

using codecs::compression;

std::uint64_t element_size(nd::dtype d) { return nd::is_numeric(d) ? nd::dtype_size(d) : 1; }

nd::array view(const base::read_buffer& payload, std::uint32_t first, std::uint32_t begin, std::uint32_t end,
               qen::shape shape, nd::dtype dtype) {
    const base::read_buffer slice = payload.subrange(begin - first, end - first);
    return nd::array::from_shared_data(slice.owner(), slice.span(), std::move(shape), dtype);
}

// The dynamic arrays over a loaded chunk: the first axis runs over the samples.
template <bool Typed>
struct chunk_array {
    loaded_chunk chunk;
    nd::dtype dtype;

    qen::shape shape() const { return qen::shape{static_cast<std::int64_t>(chunk.sample_count())}; }
    nd::array subscript(std::int64_t i) const {
        if (i < 0 || i >= chunk.sample_count()) {
            throw nd::index_out_of_bounds(i, chunk.sample_count());
        }
        return Typed ? chunk.sample(i, dtype) : chunk.sample_bytes(i);
    }
    template <class U>
    U raw(std::int64_t i) const {
        return subscript(i).template value<U>(0);
    }
};

}  // namespace

std::uint32_t chunk_tables::sample_count() const noexcept {
    return shape_words.empty() ? 0 : shape_words.back() + 1;
}

qen::shape chunk_tables::sample_shape(std::int64_t i) const {
    qen::shape_array<std::uint32_t> table{nullptr, shape_words.data(), shape_words.size(), row_width};
    return table.row_shape(i);
}

nd::array loaded_chunk::sample_bytes(std::int64_t i) const {
    const auto& off = tables->offsets;
    const std::uint32_t begin = off[i], end = off[i + 1];
    return view(payload, off.front(), begin, end, qen::shape{static_cast<std::int64_t>(end - begin)},
                nd::dtype::bytes);
}

nd::array loaded_chunk::sample(std::int64_t i, nd::dtype dtype) const {
    const auto& off = tables->offsets;
    return view(payload, off.front(), off[i], off[i + 1], tables->sample_shape(i), dtype);
}

nd::array loaded_chunk::sample_shape(std::int64_t i, nd::dtype dtype) const {
    return nd::make_empty_array(dtype, tables->sample_shape(i));
}

nd::array loaded_chunk::bytes_array() const {
    nd::metadata meta;
    meta.ndim = 2;
    meta.dtype = nd::dtype::bytes;
    meta.is_dynamic = true;
    return nd::array::from_impl(chunk_array<false>{*this, nd::dtype::bytes}, meta);
}

nd::array loaded_chunk::typed_array(nd::dtype dtype) const {
    nd::metadata meta;
    const auto first_rank = tables->row_width == 0 ? 0 : tables->row_width - 1;
    meta.ndim = static_cast<std::uint8_t>(sample_count() > 0 ? 1 + first_rank : 1);
    meta.dtype = dtype;
    meta.is_dynamic = true;
    return nd::array::from_impl(chunk_array<true>{*this, dtype}, meta);
}

nd::array loaded_chunk::shapes_array(nd::dtype dtype) const {
    // The table shares the chunk's tables: the words are not copied.
    qen::shape_array<unsigned int> table{tables, tables->shape_words.data(), tables->shape_words.size(),
                                         tables->row_width};
    return nd::make_empty_dynamic_array(dtype, std::move(table));
}

codecs::compression effective_sample_compression(compression chunk, compression sample) noexcept {
    return chunk != compression::null ? compression::null : sample;
}

loaded_chunk load_chunk(const base::read_buffer& bytes, std::uint32_t expected, nd::dtype dtype,
                        compression chunk_compression) {
    const chunk_header header = parse_chunk_header(bytes.data(), bytes.size());
    auto tables = std::make_shared<chunk_tables>();
    tables->row_width = header.shape_run_count > 0 ? header.row_width : 0;
    tables->shape_words.resize(std::size_t{header.shape_run_count} * header.row_width);
    for (std::size_t k = 0; k < tables->shape_words.size(); ++k) {
        tables->shape_words[k] = header.shape_word(k);
    }
    if (header.sample_count == 0) {
        tables->shape_words.clear();  // a last index of 0xFFFFFFFF also marks no samples
        tables->row_width = 0;
    }
    const std::size_t payload_size = bytes.size() - header.payload_offset;
    loaded_chunk chunk;
    switch (chunk_compression) {
        case compression::null: {
            tables->offsets = make_sample_offsets(expected, header, static_cast<std::uint32_t>(header.payload_offset));
            check_offsets_within(tables->offsets, payload_size);
            chunk.payload = bytes.subrange(tables->offsets.front(), bytes.size());
            chunk.kept_bytes = bytes.size();
            break;
        }
        case compression::lz4: {
            tables->offsets = make_sample_offsets(expected, header, static_cast<std::uint32_t>(header.payload_offset));
            const std::uint64_t raw = std::uint64_t{tables->offsets.back()} - tables->offsets.front();
            auto decoded = std::make_shared<std::vector<std::uint8_t>>();
            if (raw > 0) {
                *decoded = codecs::lz4_decompress(bytes.data() + header.payload_offset, payload_size, 1, raw);
            }
            check_offsets_within(tables->offsets, decoded->size());
            chunk.kept_bytes = decoded->size();
            chunk.payload = base::read_buffer(std::move(decoded));
            break;
        }
        case compression::png:
        case compression::jpeg: {
            // One image holds every sample's elements; offsets follow from the shapes.
            std::vector<std::uint8_t> pixels =
                chunk_compression == compression::png
                    ? codecs::png_decode(bytes.data() + header.payload_offset, payload_size).data
                    : codecs::jpeg_decode(bytes.data() + header.payload_offset, payload_size).data;
            const std::uint64_t size = element_size(dtype);
            std::uint64_t position = 0;
            tables->offsets.reserve(std::size_t{header.sample_count} + 1);
            for (std::uint32_t i = 0; i < header.sample_count; ++i) {
                tables->offsets.push_back(static_cast<std::uint32_t>(position));
                position += static_cast<std::uint64_t>(tables->sample_shape(i).volume()) * size;
                if (position > 0xFFFFFFFF) {
                    throw invalid_chunk("Chunk samples reach past {} bytes", 0xFFFFFFFFu);
                }
            }
            tables->offsets.push_back(static_cast<std::uint32_t>(position));
            check_offsets_within(tables->offsets, pixels.size());
            auto decoded = std::make_shared<std::vector<std::uint8_t>>(std::move(pixels));
            chunk.kept_bytes = decoded->size();
            chunk.payload = base::read_buffer(std::move(decoded));
            break;
        }
        default:
            throw invalid_chunk("Chunk compression {} has no reader", codecs::compression_name(chunk_compression));
    }
    chunk.tables = std::move(tables);
    return chunk;
}

}  // namespace chunk_format::impl
