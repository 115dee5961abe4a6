#include "index/hnsw/filter.hpp"

#include <algorithm>

namespace vdb {
namespace {

// Labels below this bound go to the bit set when the set stays small next to the mapping.
constexpr long long dense_label_limit = 1LL << 28;

}  // namespace

pre_conditional_filter::pre_conditional_filter(qen::index_mapping_t<long long> mapping) : mapping_(std::move(mapping)) {
    const long long count = mapping_.size();
    if (count == 0) {
        return;
    }
    long long highest = -1;
    for (const long long v : mapping_) {
        if (v >= 0 && v < dense_label_limit) {
            highest = std::max(highest, v);
        }
    }
    // A bit set up to 64 times the mapping's size (or 1 Mi labels) is cheaper than sorting.
    const long long bit_limit = std::max<long long>(count * 64, 1LL << 20);
    const long long dense_end = highest < bit_limit ? highest + 1 : 0;
    bits_.assign(static_cast<std::size_t>((dense_end + 63) / 64), 0);
    for (const long long v : mapping_) {
        if (v >= 0 && v < dense_end) {
            bits_[static_cast<std::size_t>(v >> 6)] |= std::uint64_t{1} << (v & 63);
        } else {
            others_.push_back(v);
        }
    }
    std::sort(others_.begin(), others_.end());
    others_.erase(std::unique(others_.begin(), others_.end()), others_.end());
}

bool pre_conditional_filter::operator()(long long label) const {
    if (label >= 0 && static_cast<std::uint64_t>(label >> 6) < bits_.size()) {
        return ((bits_[static_cast<std::size_t>(label >> 6)] >> (label & 63)) & 1U) != 0;
    }
    return !others_.empty() && std::binary_search(others_.begin(), others_.end(), label);
}

partitioned_pre_conditional_filter::~partitioned_pre_conditional_filter() {
    while (!filters.empty()) {
        filters.pop_back();
    }
}

namespace impl {

std::vector<long long> partition_labels(const qen::index_mapping_t<long long>& mapping, long long start, long long end) {
    std::vector<long long> local;
    const auto low = static_cast<std::uint64_t>(start);
    const auto high = static_cast<std::uint64_t>(end);
    for (const long long v : mapping) {
        const auto u = static_cast<std::uint64_t>(v);
        if (low <= u && u < high) {
            local.push_back(static_cast<long long>(u - low));
        }
    }
    return local;
}

std::unique_ptr<pre_conditional_filter> make_partition_filter(const qen::index_mapping_t<long long>& mapping,
                                                              long long start, long long end) {
    std::vector<long long> local = partition_labels(mapping, start, end);
    if (local.empty()) {
        return std::make_unique<pre_conditional_filter>(qen::index_mapping_t<long long>());
    }
    return std::make_unique<pre_conditional_filter>(qen::index_mapping_t<long long>::make_list(std::move(local)));
}

std::unique_ptr<partitioned_pre_conditional_filter> split_filter(
    const pre_conditional_filter& filter, const std::vector<std::pair<long long, long long>>& ranges) {
    auto split = std::make_unique<partitioned_pre_conditional_filter>();
    for (const auto& [start, end] : ranges) {
        split->append(make_partition_filter(filter.mapping(), start, end));
    }
    return split;
}

}  // namespace impl
}  // namespace vdb
