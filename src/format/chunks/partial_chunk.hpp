// A chunk read in pieces: its header first, then only the fetch ranges (runs of neighbouring
// samples of at most 1 MiB) that hold the samples asked for. Each range is read at most once and
// its outcome kept; concurrent requests share one read. For chunks without chunk compression.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "format/chunks/full_chunk.hpp"

namespace chunk_format::impl {

// The loaded header: sample offsets (positions in the chunk), shape runs and the fetch ranges.
struct partial_tables : chunk_tables {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> leaves;  // [lo, hi) sample indexes per range

    // The fetch range [begin, end) in chunk bytes that holds sample i.
    std::pair<std::uint32_t, std::uint32_t> range_of(std::uint32_t sample) const;
};

// The fetch ranges of an offset table: split where a run's bytes pass `limit`, near the middle of
// its bytes, at a sample boundary; a larger single sample is a range by itself.
std::vector<std::pair<std::uint32_t, std::uint32_t>> fetch_ranges(const std::vector<std::uint32_t>& offsets,
                                                                  std::uint32_t limit = 1u << 20);

// Thread safety: every operation may be called from any thread.
class partial_chunk {
public:
    explicit partial_chunk(chunk_source source) : state_(std::make_shared<state>()) { state_->source = std::move(source); }

    // The header, read once: [0, 32 KiB) first, then whatever of the run tables that missed.
    async::promise<std::shared_ptr<const partial_tables>> load();
    // The samples' shapes, without elements; reads no payload.
    async::promise<nd::array> request_shapes();
    // Sample i's stored bytes; an index outside the chunk fails with chunk_corrupted.
    async::promise<nd::array> request_sample_bytes(std::int64_t i);
    // Sample i as a typed array, decoded when the column compresses samples.
    async::promise<nd::array> request_sample(std::int64_t i);

    // Shared with the continuations of pending requests, which may outlive the chunk object.
    struct state {
        chunk_source source;
        std::mutex mutex;
        async::shared_promise<std::shared_ptr<const partial_tables>> header;
        std::map<std::uint32_t, async::shared_promise<base::read_buffer>> ranges;
    };

private:
    std::shared_ptr<state> state_;
};

}  // namespace chunk_format::impl
