// The compact shape table of a chunk: records of `width` entries, each width - 1 extents and
// then the index of the last row having them, in increasing order of that row.
#pragma once

#include "nd/shape.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace qen {

template <class T>
struct shape_array {
    std::shared_ptr<const void> owner;  // keeps the entries alive
    const T* entries = nullptr;
    std::size_t count = 0;
    std::uint32_t width = 0;

    std::size_t records() const noexcept { return width == 0 ? 0 : count / width; }
    // Rows covered: the last entry + 1, 0 without records.
    std::int64_t rows() const noexcept { return records() == 0 ? 0 : static_cast<std::int64_t>(entries[records() * width - 1]) + 1; }

    // Extents of row r: the first record whose last row is not below r.
    shape row_shape(std::int64_t r) const {
        std::size_t low = 0, high = records();
        const auto row = static_cast<T>(r);
        while (low < high) {
            const std::size_t mid = (low + high) / 2;
            if (entries[mid * width + width - 1] < row) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        if (low == records()) {
            return shape();
        }
        return shape(std::span<const T>(entries + low * width, width - 1));
    }
};

}  // namespace qen
