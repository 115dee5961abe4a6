// A chunk read whole from storage, parsed once on the background queue and kept: however many
// requests arrive, there is one storage read, and each request waits on a promise of its own.
// After a failed load every later request fails with the same error.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "format/chunks/loaded_chunk.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/async/shared_promise.hpp"
#include "storage/provider.hpp"

namespace chunk_format::impl {

// Where a chunk comes from and how its samples are stored.
struct chunk_source {
    std::shared_ptr<storage::reader> reader;
    std::string key;
    std::uint32_t expected_samples = 0;
    nd::dtype dtype = nd::dtype::uint8;  // object for a schema
    codecs::compression sample_compression = codecs::compression::null;
    codecs::compression chunk_compression = codecs::compression::null;
    // Bytes the chunk keeps in memory, added once loaded; shared with the data file reader.
    std::shared_ptr<std::atomic<std::uint64_t>> loaded_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Thread safety: every operation may be called from any thread.
class full_chunk {
public:
    explicit full_chunk(chunk_source source) : source_(std::move(source)) {}

    // The loaded chunk; the first call starts the read, later calls share it (a pending read is
    // re-prioritised by each waiter).
    async::promise<loaded_chunk> load(storage::fetch_options options);

    // All samples as typed arrays (sample-compressed samples decoded one task per sample).
    async::promise<nd::array> request_array();
    // All samples as stored bytes.
    async::promise<nd::array> request_bytes();
    // The samples' shapes, without elements.
    async::promise<nd::array> request_shapes();
    // Sample i's stored bytes; i must be below the sample count.
    async::promise<nd::array> request_sample_bytes(std::int64_t i, storage::fetch_options options);
    // Sample i as a typed array, decoded when the column compresses samples.
    async::promise<nd::array> request_sample(std::int64_t i, storage::fetch_options options);

    const chunk_source& source() const noexcept { return source_; }

private:
    chunk_source source_;
    std::mutex mutex_;
    async::shared_promise<loaded_chunk> shared_;
};

// Decode one stored sample of the chunk as its column stores it, on the background queue.
async::promise<nd::array> decode_task(nd::array bytes, qen::shape shape, nd::dtype dtype,
                                      codecs::compression sample_compression, int priority);

}  // namespace chunk_format::impl
