// A chunk whose samples all share one shape and byte length: read whole at most once and kept,
// or, before that, one sample at a time by its byte range.
#pragma once

#include <mutex>

#include "format/chunks/full_chunk.hpp"

namespace chunk_format::impl {

struct static_chunk_value {
    base::read_buffer bytes;  // the whole chunk file
    qen::shape shape;         // (samples, d0, …)
    std::uint64_t sample_bytes = 0;
    std::size_t payload_offset = 0;
    nd::dtype dtype = nd::dtype::uint8;

    // Sample i as a view of the loaded bytes.
    nd::array sample(std::int64_t i) const;
};

// Parse a fixed-shape chunk: one shape run and one byte-position run, checked against the bytes.
static_chunk_value parse_static_chunk(const base::read_buffer& bytes, nd::dtype dtype);

// Thread safety: every operation may be called from any thread.
class static_full_chunk {
public:
    // `file_size` is the chunk file's byte size and `sample_shape` the shape of every sample.
    static_full_chunk(chunk_source source, std::uint64_t file_size, qen::shape sample_shape)
        : source_(std::move(source)), file_size_(file_size), sample_shape_(std::move(sample_shape)) {}

    async::promise<static_chunk_value> load(storage::fetch_options options);
    // The whole chunk as one array of shape (samples, d0, …).
    async::promise<nd::array> request_array();
    // The payload as rows of bytes: shape (samples, sample bytes).
    async::promise<nd::array> request_bytes();
    // Sample i: a view of the loaded chunk, or, while nothing is loaded, a read of its bytes only.
    async::promise<nd::array> request_sample(std::int64_t i, storage::fetch_options options);

private:
    bool started_() {
        std::lock_guard lock(mutex_);
        return shared_.valid();
    }

    chunk_source source_;
    std::uint64_t file_size_;
    qen::shape sample_shape_;
    std::mutex mutex_;
    async::shared_promise<static_chunk_value> shared_;
};

}  // namespace chunk_format::impl
