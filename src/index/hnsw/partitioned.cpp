#include "index/hnsw/partitioned.hpp"

#include <algorithm>
#include <ostream>
#include <sstream>
#include <stdexcept>

namespace vdb::impl {
namespace {

[[noreturn]] void not_implemented() { throw std::runtime_error("Not implemented"); }

void write_u64(std::ostream& out, std::uint64_t v) {
    std::uint8_t bytes[8];
    store(bytes, v);
    out.write(reinterpret_cast<const char*>(bytes), 8);
}

void write_record(std::ostream& out, const std::string& name, std::int64_t start, std::int64_t end) {
    write_u64(out, name.size());
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    write_u64(out, static_cast<std::uint64_t>(start));
    write_u64(out, static_cast<std::uint64_t>(end));
}

}  // namespace

void merge_partition(std::vector<std::pair<float, long long>>& merged, search_result part, long long offset,
                     std::size_t k) {
    while (!part.empty()) {
        const auto [d, local] = part.top();
        part.pop();
        merged.emplace_back(d, local + offset);
        std::push_heap(merged.begin(), merged.end());
        if (merged.size() > k) {
            std::pop_heap(merged.begin(), merged.end());
            merged.pop_back();
        }
    }
}

partitioned_hnsw<float>::partitioned_hnsw(std::vector<std::shared_ptr<ihnsw<float>>> partitions_,
                                          std::vector<partition_metadata> metadata_,
                                          std::vector<partition_update> updates_)
    : partitions(std::move(partitions_)), metadata(std::move(metadata_)), updates(std::move(updates_)) {}

void partitioned_hnsw<float>::set_ef(std::uint64_t ef) {
    for (const auto& partition : partitions) {
        partition->set_ef(ef);
    }
}

const float* partitioned_hnsw<float>::vector_data(std::uint32_t) const { not_implemented(); }
std::uint64_t partitioned_hnsw<float>::capacity() const { not_implemented(); }
const std::uint8_t* partitioned_hnsw<float>::base_links(std::uint32_t) const { not_implemented(); }
const std::uint8_t* partitioned_hnsw<float>::upper_links(std::uint32_t, int) const { not_implemented(); }
const std::uint8_t* partitioned_hnsw<float>::links(std::uint32_t, int) const { not_implemented(); }
bool partitioned_hnsw<float>::is_deleted(std::uint32_t) const { not_implemented(); }
std::uint16_t partitioned_hnsw<float>::link_count(const std::uint8_t*) const { not_implemented(); }
long long partitioned_hnsw<float>::label_of(std::uint32_t) const { not_implemented(); }
std::uint64_t partitioned_hnsw<float>::size() const { not_implemented(); }

std::pair<long long, long long> partitioned_hnsw<float>::range(std::size_t i) const {
    if (!updates.empty()) {
        return {updates.at(i).start, updates.at(i).end};
    }
    return {metadata.at(i).start, metadata.at(i).end};
}

void partitioned_hnsw<float>::save(std::ostream& out) const {
    write_u64(out, metadata.size());
    for (const auto& record : metadata) {
        write_record(out, record.name, record.start, record.end);
    }
    if (!updates.empty()) {
        write_u64(out, updates.size());
        for (const auto& record : updates) {
            write_record(out, record.name, record.start, record.end);
        }
    }
    for (const auto& partition : partitions) {
        std::ostringstream bytes;
        partition->save(bytes);
        const std::string text = std::move(bytes).str();
        write_u64(out, text.size());
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

search_result partitioned_hnsw<float>::search(const float* query, std::size_t k, const filter_function* filter) const {
    std::unique_ptr<partitioned_pre_conditional_filter> split;
    if (const auto* pre = dynamic_cast<const pre_conditional_filter*>(filter); pre != nullptr) {
        std::vector<std::pair<long long, long long>> ranges;
        for (std::size_t i = 0; i < partitions.size(); ++i) {
            ranges.push_back(range(i));
        }
        split = split_filter(*pre, ranges);
    }
    std::vector<std::pair<float, long long>> merged;
    for (std::size_t i = 0; i < partitions.size(); ++i) {
        const filter_function* local = split ? split->filters[i].get() : nullptr;
        merge_partition(merged, partitions[i]->search(query, k, local), range(i).first, k);
    }
    return search_result(std::less<std::pair<float, long long>>(), std::move(merged));
}

}  // namespace vdb::impl
