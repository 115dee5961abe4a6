#include "index/clustered/cluster_store.hpp"
#include "nd/impl/dense_array.hpp"

#include "format/datafile/datafile.hpp"
#include "index/holder/index_files.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include <unistd.h>

namespace velari::impl {
namespace {

using clustered_block_t = add_clustered_block_op::clustered_block_t;

async::promise<nd::array> read_whole(const velari_core::datafile& file, const std::shared_ptr<storage::reader>& storage) {
    return read_index_file(file, storage).then([](nd::array all) { return nd::eval(std::move(all)); });
}

bool is_integer_dtype(nd::dtype d) {
    return d == nd::dtype::int32 || d == nd::dtype::uint32 || d == nd::dtype::int64 || d == nd::dtype::uint64;
}

// Rows x width elements of one dtype, joined from several files.
nd::array join_rows(std::vector<nd::array> parts) {
    if (parts.size() == 1) {
        return std::move(parts.front());
    }
    std::vector<std::uint8_t> bytes;
    std::int64_t rows = 0;
    for (const auto& part : parts) {
        const auto data = part.data();
        bytes.insert(bytes.end(), data.begin(), data.end());
        rows += part.shape()[0];
    }
    const auto width = parts.front().shape()[1];
    auto joined = nd::array::from_vector_with_shape(std::move(bytes), qen::shape{rows, width});
    if (parts.front().dtype() == nd::dtype::float32) {
        std::vector<float> values(static_cast<std::size_t>(rows * width));
        std::memcpy(values.data(), joined.data().data(), values.size() * sizeof(float));
        return nd::array::from_vector_with_shape(std::move(values), qen::shape{rows, width});
    }
    return joined;
}

// The array itself when its data lies on an 8-byte boundary; else a dense copy that does. Data
// read from a file starts wherever the file's header ends.
nd::array aligned(nd::array a) {
    const auto data = a.data();
    if (reinterpret_cast<std::uintptr_t>(data.data()) % 8 == 0) {
        return a;
    }
    const auto shape = a.shape();
    switch (a.dtype()) {
        case nd::dtype::float32:
        case nd::dtype::int32:
        case nd::dtype::uint32: {
            std::vector<std::uint32_t> words(data.size() / 4);
            std::memcpy(words.data(), data.data(), words.size() * 4);
            if (a.dtype() == nd::dtype::float32) {
                std::vector<float> values(words.size());
                std::memcpy(values.data(), words.data(), words.size() * 4);
                return nd::array::from_vector_with_shape(std::move(values), shape);
            }
            if (a.dtype() == nd::dtype::int32) {
                return nd::array::from_vector_with_shape(std::vector<std::int32_t>(words.begin(), words.end()), shape);
            }
            return nd::array::from_vector_with_shape(std::move(words), shape);
        }
        case nd::dtype::int64:
        case nd::dtype::uint64: {
            std::vector<std::uint64_t> words(data.size() / 8);
            std::memcpy(words.data(), data.data(), words.size() * 8);
            if (a.dtype() == nd::dtype::int64) {
                return nd::array::from_vector_with_shape(std::vector<std::int64_t>(words.begin(), words.end()), shape);
            }
            return nd::array::from_vector_with_shape(std::move(words), shape);
        }
        default:
            return a;  // bytes need no alignment
    }
}

std::shared_ptr<const loaded_block> make_block(const index_block& block, std::vector<nd::array> files,
                                               std::int32_t d, bool quantized) {
    const auto& payload = *std::static_pointer_cast<const clustered_block_t>(block.payload);
    const std::string& centres_path = payload.centers_file.header().path;
    auto result = std::make_shared<loaded_block>();
    result->identity = block.identity;
    result->dimensions = d;
    // The centres file holds one sample: the clusters x d centroid matrix.
    const nd::array& centres_file = files[0];
    const auto cshape = centres_file.shape();
    const auto cluster_count = static_cast<std::int64_t>(payload.clusters.size());
    if (centres_file.dtype() != nd::dtype::float32 || cshape.size() != 3 || cshape[0] != 1 || cshape[1] != cluster_count ||
        cshape[2] != d) {
        throw cluster_file_corrupted("The index file '{}' does not hold the {} x {} float32 centroids of its block",
                                     centres_path, cluster_count, d);
    }
    result->centres = aligned(nd::eval(centres_file[0]));
    const std::int64_t width = quantized ? d / 8 : d;
    const auto block_rows = static_cast<std::int64_t>(block.rows.size());
    std::size_t next = 1;
    std::int64_t total = 0;
    for (const auto& cluster : payload.clusters) {
        std::vector<nd::array> parts;
        for (const auto& file : cluster.vectors) {
            const nd::array& part = files[next++];
            const auto shape = part.shape();
            const auto dtype = quantized ? nd::dtype::uint8 : nd::dtype::float32;
            if (part.dtype() != dtype || shape.size() != 2 || shape[1] != width) {
                throw cluster_file_corrupted("The index file '{}' does not hold rows of {} {} values", file.header().path,
                                             width, quantized ? "uint8" : "float32");
            }
            parts.push_back(part);
        }
        const nd::array& offsets = files[next++];
        const std::string& offsets_path = cluster.original_offsets.header().path;
        if (!is_integer_dtype(offsets.dtype()) || offsets.shape().size() != 1) {
            throw cluster_file_corrupted("The index file '{}' does not hold row offsets", offsets_path);
        }
        loaded_cluster loaded;
        loaded.vectors = parts.empty() ? nd::array::from_vector_with_shape(std::vector<float>{}, qen::shape{0, width})
                                       : aligned(join_rows(std::move(parts)));
        loaded.offsets = aligned(offsets);
        loaded.size = loaded.vectors.shape()[0];
        if (offsets.shape()[0] != loaded.size) {
            throw cluster_file_corrupted("The index file '{}' holds {} row offsets for {} stored rows", offsets_path,
                                         offsets.shape()[0], loaded.size);
        }
        for (std::int64_t m = 0; m < loaded.size; ++m) {
            const auto offset = loaded.offset(m);
            if (offset < 0 || offset >= block_rows) {
                throw cluster_file_corrupted("The index file '{}' names row offset {} of a block of {} rows", offsets_path,
                                             offset, block_rows);
            }
        }
        total += loaded.size;
        result->clusters.push_back(std::move(loaded));
    }
    if (total != block_rows) {
        throw cluster_file_corrupted("The clusters of the index block in '{}' hold {} rows, the block {}", centres_path,
                                     total, block_rows);
    }
    return result;
}

}  // namespace

cluster_store::cluster_store(std::uint64_t bound) : bound_(bound) {}

std::uint64_t cluster_store::default_bound() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page) / 8 : 0;
}

void cluster_store::insert_(std::uint64_t identity, std::shared_ptr<const loaded_block> block) {
    std::uint64_t bytes = block->centres.data().size();
    for (const auto& c : block->clusters) bytes += c.vectors.data().size() + c.offsets.data().size();
    if (const auto old = blocks_.find(identity); old != blocks_.end()) {
        held_ -= old->second.bytes;
        blocks_.erase(old);
    }
    while (!blocks_.empty() && held_ + bytes > bound_) {
        const auto oldest = std::min_element(blocks_.begin(), blocks_.end(), [](const auto& x, const auto& y) {
            return x.second.last_use < y.second.last_use;
        });
        held_ -= oldest->second.bytes;
        blocks_.erase(oldest);
    }
    held_ += bytes;
    blocks_[identity] = entry{std::move(block), bytes, ++clock_};
}

std::int64_t loaded_cluster::offset(std::int64_t member) const {
    const auto* data = offsets.data().data();
    switch (offsets.dtype()) {
        case nd::dtype::int32: return reinterpret_cast<const std::int32_t*>(data)[member];
        case nd::dtype::uint32: return reinterpret_cast<const std::uint32_t*>(data)[member];
        case nd::dtype::int64: return reinterpret_cast<const std::int64_t*>(data)[member];
        default: return static_cast<std::int64_t>(reinterpret_cast<const std::uint64_t*>(data)[member]);
    }
}

async::promise<loaded_blocks> cluster_store::load(std::shared_ptr<const block_list> blocks,
                                                  std::shared_ptr<storage::reader> reader, std::int32_t dimensions,
                                                  bool quantized) {
    // Blocks already held are taken under one lock, before any load starts: a load that completes
    // at once may evict another held block, which this search would then read again.
    std::vector<std::shared_ptr<const loaded_block>> held(blocks->size());
    {
        const std::lock_guard lock(mutex_);
        std::set<std::uint64_t> live;
        for (const auto& block : *blocks) live.insert(block.identity);
        for (auto it = blocks_.begin(); it != blocks_.end();) {
            if (live.contains(it->first)) {
                ++it;
            } else {
                held_ -= it->second.bytes;
                it = blocks_.erase(it);
            }
        }
        for (std::size_t i = 0; i < blocks->size(); ++i) {
            if (const auto found = blocks_.find((*blocks)[i].identity); found != blocks_.end()) {
                found->second.last_use = ++clock_;
                held[i] = found->second.block;
            }
        }
    }
    std::vector<async::promise<std::shared_ptr<const loaded_block>>> parts;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        const auto& block = (*blocks)[i];
        if (held[i]) {
            parts.push_back(async::make_fulfilled_promise(std::move(held[i])));
            continue;
        }
        const auto& payload = *std::static_pointer_cast<const clustered_block_t>(block.payload);
        std::vector<async::promise<nd::array>> reads;
        reads.push_back(read_whole(payload.centers_file, reader));
        for (const auto& cluster : payload.clusters) {
            for (const auto& file : cluster.vectors) reads.push_back(read_whole(file, reader));
            reads.push_back(read_whole(cluster.original_offsets, reader));
        }
        ++loads_;
        parts.push_back(async::combine_all(std::move(reads))
                            .then([this, block, dimensions, quantized](std::vector<nd::array> files) {
                                auto made = make_block(block, std::move(files), dimensions, quantized);
                                const std::lock_guard lock(mutex_);
                                insert_(block.identity, made);
                                return made;
                            }));
    }
    return async::combine_all(std::move(parts));
}

}  // namespace velari::impl
