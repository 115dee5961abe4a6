// Search filters of the HNSW graphs: the interface a graph search asks whether a label may be
// returned, the filter over a row selection made before the search, and its split into one
// filter of partition-local labels per partition of a partitioned graph.
#pragma once

#include "runtime/qen/index_mapping.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace vdb {

class filter_function {
public:
    virtual ~filter_function() = default;
    // True when the element with this label may be returned.
    virtual bool operator()(long long label) const = 0;
};

// Allows exactly the labels of a mapping (any kind; duplicates and negative values allowed; the
// empty mapping allows nothing). Membership is answered from a set built once at construction,
// so a test costs O(1) whatever the mapping's size. Immutable; safe to test from any thread.
class pre_conditional_filter final : public filter_function {
public:
    explicit pre_conditional_filter(qen::index_mapping_t<long long> mapping);
    bool operator()(long long label) const override;
    const qen::index_mapping_t<long long>& mapping() const noexcept { return mapping_; }

private:
    qen::index_mapping_t<long long> mapping_;
    std::vector<std::uint64_t> bits_;  // labels 0 .. 64 * bits_.size() - 1
    std::vector<long long> others_;    // sorted labels outside the bit range
};

// One filter per partition, entry i for partition i; asked about a label itself it allows all.
class partitioned_pre_conditional_filter final : public filter_function {
public:
    partitioned_pre_conditional_filter() = default;
    partitioned_pre_conditional_filter(const partitioned_pre_conditional_filter&) = delete;
    partitioned_pre_conditional_filter& operator=(const partitioned_pre_conditional_filter&) = delete;
    ~partitioned_pre_conditional_filter() override;
    bool operator()(long long) const override { return true; }

    void append(std::unique_ptr<filter_function> filter) { filters.push_back(std::move(filter)); }
    std::vector<std::unique_ptr<filter_function>> filters;
};

namespace impl {

// The allowed labels of `mapping` within [start, end) (compared as unsigned 64-bit values, so a
// negative value falls in no range), made local by subtracting start, in mapping order with
// duplicates kept; an empty list when none falls in the range.
std::vector<long long> partition_labels(const qen::index_mapping_t<long long>& mapping, long long start, long long end);

// The filter of one partition: over the list of partition_labels, or the empty mapping.
std::unique_ptr<pre_conditional_filter> make_partition_filter(const qen::index_mapping_t<long long>& mapping,
                                                              long long start, long long end);

// One partition filter per range, in range order.
std::unique_ptr<partitioned_pre_conditional_filter> split_filter(
    const pre_conditional_filter& filter, const std::vector<std::pair<long long, long long>>& ranges);

}  // namespace impl
}  // namespace vdb
