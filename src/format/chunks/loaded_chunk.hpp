// A chunk read whole and parsed once: its sample offset table, its shape table and its payload,
// and the arrays that view them without copying. The full chunk reader keeps one of these per
// loaded chunk; arrays made from it share the payload and outlive the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "format/codecs/compression.hpp"
#include "nd/array.hpp"
#include "nd/shape_array.hpp"
#include "runtime/base/buffer.hpp"

namespace chunk_format::impl {

// The tables of a loaded chunk: one offset per sample plus a final one (only differences
// matter), and the shape runs (dimensions, then the last sample index, per record).
struct chunk_tables {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> shape_words;
    std::uint32_t row_width = 0;

    // Sample count: the last index of the last shape run + 1; 0 without runs.
    std::uint32_t sample_count() const noexcept;
    // Sample i's shape (the first run whose last index is at or above i).
    qen::shape sample_shape(std::int64_t i) const;
};

struct loaded_chunk {
    std::shared_ptr<const chunk_tables> tables;
    base::read_buffer payload;  // starts where sample 0 starts
    std::uint64_t kept_bytes = 0;  // what the chunk keeps in memory

    std::uint32_t sample_count() const noexcept { return tables->sample_count(); }
    // Sample i's stored bytes as a one-dimensional bytes array over the payload.
    nd::array sample_bytes(std::int64_t i) const;
    // Sample i with its shape and `dtype`, over the payload.
    nd::array sample(std::int64_t i, nd::dtype dtype) const;
    // An array of sample i's shape and `dtype` holding no elements.
    nd::array sample_shape(std::int64_t i, nd::dtype dtype) const;
    // All samples as stored: a dynamic two-dimensional bytes array.
    nd::array bytes_array() const;
    // All samples as typed arrays with their own shapes: a dynamic array of `dtype`.
    nd::array typed_array(nd::dtype dtype) const;
    // The samples' shapes: a dynamic array of `dtype` without elements.
    nd::array shapes_array(nd::dtype dtype) const;
};

// The sample compression a reader applies: none inside a chunk-compressed chunk, whose samples
// are stored raw whatever the column's sample compression.
codecs::compression effective_sample_compression(codecs::compression chunk, codecs::compression sample) noexcept;

// Parse a whole chunk. `expected` is the sample count its data file records; `dtype` sizes the
// samples of PNG and JPEG chunk payloads. Chunk compression 0 keeps the read bytes; 1 (png),
// 3 (jpeg) and 10 (lz4) decode the payload; any other code throws invalid_chunk. A header that
// contradicts the bytes throws invalid_chunk, a damaged payload the codec's error.
loaded_chunk load_chunk(const base::read_buffer& bytes, std::uint32_t expected, nd::dtype dtype,
                        codecs::compression chunk_compression);

}  // namespace chunk_format::impl
