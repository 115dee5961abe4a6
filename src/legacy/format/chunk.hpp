// The chunk objects a tensor entry caches: the dataset-wide memory budget, the record of one
// chunk (where it is stored, how many rows it holds, how it is to be read) and the chunk of a
// link tensor, which also knows how to find the storage of each sample's credentials. Reading
// and parsing chunk bytes builds on these records.
#pragma once

#include "format/codecs/compression.hpp"
#include "nd/dtype.hpp"
#include "storage/provider.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace mirel {

class dataset;

namespace impl {

// The memory every chunk of one dataset charges; chunks are evicted past the budget, and with a
// budget of 0 idle chunks leave the cache.
struct chunk_budget {
    dataset* owner = nullptr;
    std::int64_t budget = 268435456;
    std::int64_t used = 0;
};

// The completion of a link reader request: the reader, or the error of its resolution.
using link_reader_callback = std::function<void(std::shared_ptr<storage::reader>, std::exception_ptr)>;

// Given a sample's index in its chunk, deliver the reader of that sample's credentials.
using link_resolver = std::function<void(std::int64_t, link_reader_callback)>;

}  // namespace impl

// One chunk of a tensor: a record made by the tensor entry that owns it.
class chunk {
public:
    chunk() = default;
    chunk(std::shared_ptr<storage::reader> reader, impl::chunk_budget* budget, std::string key, std::int32_t rows,
          nd::dtype dtype, codecs::compression sample_compression, codecs::compression chunk_compression,
          bool read_whole, bool is_static)
        : reader_(std::move(reader)),
          budget_(budget),
          key_(std::move(key)),
          rows_(rows),
          dtype_(dtype),
          sample_compression_(sample_compression),
          chunk_compression_(chunk_compression),
          read_whole_(read_whole),
          is_static_(is_static) {}

    const std::shared_ptr<storage::reader>& reader() const noexcept { return reader_; }
    impl::chunk_budget* budget() const noexcept { return budget_; }
    const std::string& key() const noexcept { return key_; }
    std::int32_t rows() const noexcept { return rows_; }
    nd::dtype dtype() const noexcept { return dtype_; }
    codecs::compression sample_compression() const noexcept { return sample_compression_; }
    codecs::compression chunk_compression() const noexcept { return chunk_compression_; }
    bool read_whole() const noexcept { return read_whole_; }
    bool is_static() const noexcept { return is_static_; }

    // Bytes of chunk data held in memory (charged to the budget).
    std::int64_t loaded_bytes() const noexcept { return loaded_bytes_; }
    // True while a reader holds the chunk's data or a read of it is running or has failed.
    bool busy() const noexcept { return pins_ > 0; }

private:
    std::shared_ptr<storage::reader> reader_;
    impl::chunk_budget* budget_ = nullptr;
    std::string key_;
    std::int32_t rows_ = 0;
    nd::dtype dtype_ = nd::dtype::unknown;
    codecs::compression sample_compression_ = codecs::compression::null;
    codecs::compression chunk_compression_ = codecs::compression::null;
    bool read_whole_ = false;
    bool is_static_ = false;
    std::int64_t loaded_bytes_ = 0;
    std::int32_t pins_ = 0;
};

namespace impl {

// The chunk of a link tensor: its chunk of link records and the resolver of their storage.
struct link_chunk {
    link_resolver resolver;
    mirel::chunk inner;
};

// A chunk cache entry: an ordinary chunk in place, or an owned link chunk.
using chunk_entry = std::variant<mirel::chunk, std::unique_ptr<link_chunk>>;

}  // namespace impl

}  // namespace mirel
