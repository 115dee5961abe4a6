// Stable row ids (block id in the high 32 bits, row within the block in the low 32 bits) and the
// positions of the rows still present, counting blocks in the order they were added and rows by
// number within a block.
//
// Each block is a segment of disjoint row ranges. The first position of a segment is the sum of
// the counts of the segments before it; the counts live in a Fenwick tree, so deleting a row,
// finding a segment's first position and finding the segment of a position each cost
// O(log segments) instead of touching every later segment.
#pragma once

#include "log/ops/column_ranges.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace velari::impl {

class row_id_map {
public:
    struct segment {
        std::map<std::uint32_t, std::uint64_t> ranges;  // start → length (at least 1)
        std::uint64_t count = 0;
        std::uint32_t block_id = 0;
    };

    class iterator {
    public:
        std::uint64_t row_id() const;
        iterator& operator++();
        friend bool operator==(const iterator& left, const iterator& right);

    private:
        friend class row_id_map;
        iterator(const row_id_map* map, std::size_t segment) : map_(map), segment_(segment) {}
        // Move on to the first row of the next segment with rows when standing past a segment's ranges.
        void settle_();

        const row_id_map* map_;
        std::size_t segment_;
        std::map<std::uint32_t, std::uint64_t>::const_iterator range_;
        std::uint64_t offset_ = 0;
    };

    // Append a segment for a block of the log with rows [0, row_count) present. A block id seen
    // before keeps resolving to its first segment.
    void add_block(std::uint32_t block_id, std::uint64_t row_count);
    // Append the segment of the block being written; its rows resolve through the last segment.
    void start_block(std::uint32_t block_id, std::uint64_t row_count);
    // Add rows [first, end) of the block being written (the last segment).
    void insert_range(std::uint32_t first, std::uint32_t end);
    // Take back one row of the block being written (the last segment); `at` must stand on it.
    void erase_at(const iterator& at);

    // Remove the row when present; an absent row changes nothing.
    void erase(std::uint64_t row_id);
    // Erase every row id of the set, from the last down to the first.
    void erase_all(const column_ranges& rows);

    // The block being written, 0 when none.
    std::uint32_t current_block_id() const noexcept { return writing_ ? current_block_id_ : 0; }
    // The block being written becomes a block of the log (committed); no block is being written after.
    void seal_current_block();
    // Take the last block back into writing (its commit failed); false, changing nothing, when a
    // block is being written or the last segment is another block's.
    bool reopen_block(std::uint32_t block_id);
    // Forget the block being written and its segment (rolled back); no block is being written after.
    void drop_current_block();

    // Whether a block id is already taken (added from the log or being written).
    bool contains_block(std::uint32_t block_id) const;
    // A block id not yet taken: calls `draw` until it gives one.
    std::uint32_t new_block_id(const std::function<std::uint32_t()>& draw) const;

    // Whether the row is absent from its block (deleted or never added); rows of unknown blocks are.
    bool is_deleted(std::uint64_t row_id) const;
    // The position of a present row; for an absent row, the position of the next present row of
    // its block. std::out_of_range for a block the map does not know.
    std::uint64_t position_of(std::uint64_t row_id) const;
    // The row at `position`; the end iterator at the total count (and beyond).
    iterator iterator_at(std::uint64_t position) const;
    iterator begin() const { return iterator_at(0); }
    // The rest of the iterator's range as (first row id, end row id), cut at `end` when both stand
    // in the same range; the iterator moves on to the next range with rows. (0, 0) at `end`.
    std::pair<std::uint64_t, std::uint64_t> next_run(iterator& it, const iterator& end) const;
    iterator end() const { return iterator(this, segments_.size()); }

    std::uint64_t size() const { return prefix_(segments_.size()); }
    const std::vector<segment>& segments() const noexcept { return segments_; }
    // The position of the first present row of segment `index`.
    std::uint64_t first_position(std::size_t index) const { return prefix_(index); }

private:
    void append_(std::uint32_t block_id, std::uint64_t row_count);
    // The segment index of the row's block, or npos.
    std::size_t segment_of_(std::uint64_t row_id) const;
    // Sum of the counts of the first `count` segments.
    std::uint64_t prefix_(std::size_t count) const;
    void add_count_(std::size_t index, std::int64_t delta);

    std::vector<segment> segments_;
    std::vector<std::uint64_t> tree_;  // Fenwick tree of the segment counts, 1-based
    std::map<std::uint32_t, std::size_t> block_index_;
    std::uint32_t current_block_id_ = 0;
    bool writing_ = false;
};

}  // namespace velari::impl
