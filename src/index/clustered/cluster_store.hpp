// The data of clustered index blocks read back from their files: centroids, each cluster's stored
// rows and their offsets within the block, checked against each other before any search uses
// them. Loaded blocks are kept by block identity, so a block that replaces another (after a
// rebuild or a compaction, with the same block count) is always read anew.
#pragma once

#include "index/holder/index_holder.hpp"
#include "nd/array.hpp"
#include "runtime/async/promise.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace storage {
class reader;
}

namespace velari::impl {

// A stored index file contradicts itself, its block or the column.
struct cluster_file_corrupted : index_holder_exception {
    using index_holder_exception::index_holder_exception;
};

struct loaded_cluster {
    nd::array vectors;  // rows x d float32 unit rows, or rows x d/8 uint8 sign codes
    nd::array offsets;  // the block offset of each row
    std::int64_t size = 0;

    const float* rows() const { return reinterpret_cast<const float*>(vectors.data().data()); }
    const std::uint8_t* codes() const { return vectors.data().data(); }
    std::int64_t offset(std::int64_t member) const;
};

struct loaded_block {
    std::uint64_t identity = 0;
    std::int32_t dimensions = 0;
    nd::array centres;  // clusters x d float32
    std::vector<loaded_cluster> clusters;

    const float* centre(std::size_t cluster) const {
        return reinterpret_cast<const float*>(centres.data().data()) + cluster * static_cast<std::size_t>(dimensions);
    }
};

using loaded_blocks = std::vector<std::shared_ptr<const loaded_block>>;

class cluster_store {
public:
    // Keep loaded blocks of at most `bound` bytes in all (the default: an eighth of physical
    // memory); the least recently used go first, a search in progress keeps its own.
    explicit cluster_store(std::uint64_t bound = default_bound());
    static std::uint64_t default_bound();

    // The loaded data of every block of the list, in list order: blocks loaded before come from
    // memory, the others are read through `reader`. Entries of blocks no longer in the list are
    // dropped. Files that do not fit their block fail with cluster_file_corrupted.
    async::promise<loaded_blocks> load(std::shared_ptr<const block_list> blocks, std::shared_ptr<storage::reader> reader,
                                       std::int32_t dimensions, bool quantized);
    std::uint64_t loads() const noexcept { return loads_.load(); }

private:
    struct entry {
        std::shared_ptr<const loaded_block> block;
        std::uint64_t bytes = 0;
        std::uint64_t last_use = 0;
    };
    void insert_(std::uint64_t identity, std::shared_ptr<const loaded_block> block);

    std::uint64_t bound_;
    std::uint64_t held_ = 0;
    std::uint64_t clock_ = 0;
    std::mutex mutex_;
    std::map<std::uint64_t, entry> blocks_;
    std::atomic<std::uint64_t> loads_{0};
};

}  // namespace velari::impl
