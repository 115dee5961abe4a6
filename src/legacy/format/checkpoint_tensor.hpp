// One tensor in one commit of an older-format dataset: its metadata, decoded index files, chunk
// set and chunk cache, the storage keys of its objects and chunks, and the loads that fill it.
// Every member is read and changed on the main queue only.
#pragma once

#include "legacy/format/chunk.hpp"
#include "legacy/format/chunk_id_encoder.hpp"
#include "legacy/format/index_files.hpp"
#include "legacy/format/tensor_meta.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/json.hpp"
#include "storage/types.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirel {

class dataset;

namespace impl {

class commit_entry;

class checkpoint_tensor : public tensor_meta, public std::enable_shared_from_this<checkpoint_tensor> {
public:
    checkpoint_tensor(commit_entry* commit, std::string display_name, std::string storage_key);

    commit_entry* commit;  // the owning commit entry, which outlives the entry's uses
    std::string display_name;
    std::string storage_key;
    chunk_id_encoder chunk_ids;
    tile_shapes tile_map;
    std::optional<sequence_index> sequence_encoder;
    credentials_index creds_index;
    chunk_locations_map chunk_locations;
    std::unordered_map<std::string, chunk_entry> chunk_cache;
    qen::json tensor_info;
    bool meta_loading = false;
    std::vector<async::producer<void>> meta_waiters;
    bool chunk_set_loading = false;
    std::vector<async::producer<void>> chunk_set_waiters;

    // The dataset that owns the commit entry.
    mirel::dataset& owner() const noexcept;

    // "<commit prefix><storage key>/".
    std::string key_prefix() const;
    // The storage key of a chunk: under the commit and tensor key the chunk set names for it, else
    // under this entry's prefix.
    std::string chunk_key(const std::string& name) const;

    // Whether samples of this tensor have one fixed shape and a plain numeric dtype, so that a
    // chunk needs no per-sample offsets.
    bool is_static(bool read_whole = false) const;

    // Create the chunk `name` in this entry's cache unless it is there, described by `meta` (the
    // tensor's entry in the checked-out commit). `first_row` is the tensor row of the chunk's
    // first sample, through which link chunks find each sample's credentials.
    void construct_chunk(const checkpoint_tensor& meta, const std::string& name, std::int32_t rows, bool read_whole,
                         std::int64_t first_row);
    chunk_entry* find_chunk(const std::string& name);
    // Drop an idle chunk from the cache when the dataset's chunk budget is 0.
    void release_chunk(const std::string& name);

    // Deliver the storage reader of the credentials of tensor row `row`, on the main queue. A row
    // whose credentials key number lies outside the dataset's key list fails with mirel::exception.
    void link_reader_provider(std::int64_t row, link_reader_callback completion);

    // Load the metadata and index files once; later callers join a running load. Completes on the
    // main queue with the load's outcome. Main queue only.
    async::promise<void> load_meta(storage::fetch_options options);
    // Read this commit's "chunk_set" when it is needed and load the downsampled companion.
    async::promise<void> load_chunk_set(storage::fetch_options options);
    // Read and decode "chunk_set" unless it is loaded or this is the root commit; later callers
    // join a running read.
    async::promise<void> read_chunk_set(storage::fetch_options options);
    // Fill the entry from "tensor_meta.json" and start the reads it asks for.
    async::promise<void> parse_tensor_meta(async::outcome<qen::const_json> document, storage::fetch_options options);
};

using tensor_list = std::vector<std::shared_ptr<checkpoint_tensor>>;

// Wait for every part, then fail with the first error in list order, if any (a single part is
// returned as it is). Continuations run on the main queue.
async::promise<void> settle(std::vector<async::promise<void>> parts);

// A tensor's small JSON file, parsed in the continuation of its read: parsing a few hundred
// bytes costs less than the two queue hops of a background parse. Errors are those of
// storage::read_json.
async::promise<qen::const_json> read_small_json(storage::reader& reader, const std::string& key,
                                                storage::fetch_options options);

}  // namespace impl

// Start the metadata load of the first entry of `list` whose storage key is `key`; a key no
// entry has completes at once.
async::promise<void> load_tensor_entry_by_key(const impl::tensor_list& list, const std::string& key,
                                              storage::fetch_options options);

}  // namespace mirel
