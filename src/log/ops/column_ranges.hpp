// A set of row ids kept as disjoint ranges (first row id → length) with the total number of
// row ids. Inserting merges with every range the new rows overlap or touch.
#pragma once

#include <cstdint>
#include <map>

namespace velari::impl {

class column_ranges {
public:
    // Add the row ids [first, end); nothing when first is not below end.
    void insert(std::uint64_t first, std::uint64_t end);
    void insert(std::uint64_t row_id) { insert(row_id, row_id + 1); }

    const std::map<std::uint64_t, std::uint64_t>& ranges() const noexcept { return ranges_; }
    std::uint64_t size() const noexcept { return total_; }

private:
    std::map<std::uint64_t, std::uint64_t> ranges_;
    std::uint64_t total_ = 0;
};

}  // namespace velari::impl
