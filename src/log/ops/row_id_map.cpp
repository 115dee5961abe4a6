#include "log/ops/row_id_map.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace velari::impl {

namespace {

constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

using range_set = std::map<std::uint32_t, std::uint64_t>;
using range_key = std::uint32_t;

template <typename Range>
std::uint64_t end_of(const Range& range) {
    return std::uint64_t{range.first} + range.second;
}

// Add [first, end) to ranges (start → length), merging with every range it overlaps or touches;
// the number of values that were not there before.
template <typename Ranges>
std::uint64_t insert_rows(Ranges& ranges, std::uint64_t first, std::uint64_t end) {
    using key = typename Ranges::key_type;
    if (first >= end) {
        return 0;
    }
    auto it = ranges.upper_bound(static_cast<key>(first));
    if (it != ranges.begin() && end_of(*std::prev(it)) >= first) {
        --it;
    }
    std::uint64_t start = first;
    std::uint64_t stop = end;
    std::uint64_t covered = 0;
    while (it != ranges.end() && it->first <= end) {
        start = std::min<std::uint64_t>(start, it->first);
        stop = std::max(stop, end_of(*it));
        covered += it->second;
        it = ranges.erase(it);
    }
    ranges.emplace_hint(it, static_cast<key>(start), stop - start);
    return (stop - start) - covered;
}

// The range holding row `row`, or end.
range_set::const_iterator find_row(const range_set& ranges, std::uint32_t row) {
    auto it = ranges.upper_bound(row);
    if (it == ranges.begin()) {
        return ranges.end();
    }
    --it;
    return row < end_of(*it) ? it : ranges.end();
}

// Remove row `offset` of the range at `it`.
void erase_in_range(range_set& ranges, range_set::const_iterator it, std::uint64_t offset) {
    const std::uint32_t start = it->first;
    const std::uint64_t length = it->second;
    auto next = ranges.erase(it);
    if (offset > 0) {
        next = ranges.emplace_hint(next, start, offset);
        ++next;
    }
    if (offset + 1 < length) {
        ranges.emplace_hint(next, static_cast<range_key>(start + offset + 1), length - offset - 1);
    }
}

}  // namespace

void column_ranges::insert(std::uint64_t first, std::uint64_t end) { total_ += insert_rows(ranges_, first, end); }

std::uint64_t row_id_map::prefix_(std::size_t count) const {
    std::uint64_t sum = 0;
    for (std::size_t i = count; i > 0; i &= i - 1) {
        sum += tree_[i];
    }
    return sum;
}

void row_id_map::add_count_(std::size_t index, std::int64_t delta) {
    segments_[index].count += delta;
    for (std::size_t i = index + 1; i < tree_.size(); i += i & (~i + 1)) {
        tree_[i] += delta;
    }
}

void row_id_map::append_(std::uint32_t block_id, std::uint64_t row_count) {
    segment made;
    made.block_id = block_id;
    if (row_count > 0) {
        made.ranges.emplace(0, row_count);
    }
    made.count = row_count;
    if (tree_.empty()) {
        tree_.push_back(0);
    }
    const std::size_t node = segments_.size() + 1;
    // The node covers segments (node - lowbit(node), node]: the new count plus the earlier ones.
    const std::size_t low = node & (~node + 1);
    tree_.push_back(row_count + prefix_(node - 1) - prefix_(node - low));
    segments_.push_back(std::move(made));
}

void row_id_map::add_block(std::uint32_t block_id, std::uint64_t row_count) {
    block_index_.emplace(block_id, segments_.size());
    append_(block_id, row_count);
}

void row_id_map::start_block(std::uint32_t block_id, std::uint64_t row_count) {
    current_block_id_ = block_id;
    writing_ = true;
    append_(block_id, row_count);
}

void row_id_map::seal_current_block() {
    if (writing_ && !segments_.empty()) {
        block_index_.emplace(current_block_id_, segments_.size() - 1);
    }
    writing_ = false;
    current_block_id_ = 0;
}

bool row_id_map::reopen_block(std::uint32_t block_id) {
    if (writing_ || segments_.empty() || segments_.back().block_id != block_id) {
        return false;
    }
    if (const auto it = block_index_.find(block_id); it != block_index_.end() && it->second == segments_.size() - 1) {
        block_index_.erase(it);
    }
    writing_ = true;
    current_block_id_ = block_id;
    return true;
}

void row_id_map::drop_current_block() {
    if (writing_ && !segments_.empty()) {
        // The last Fenwick node covers only ranges that end at the last segment, so dropping
        // it leaves the sums of the other segments intact.
        segments_.pop_back();
        tree_.pop_back();
    }
    writing_ = false;
    current_block_id_ = 0;
}

void row_id_map::insert_range(std::uint32_t first, std::uint32_t end) {
    if (segments_.empty()) {
        return;
    }
    const auto added = insert_rows(segments_.back().ranges, first, end);
    add_count_(segments_.size() - 1, static_cast<std::int64_t>(added));
}

void row_id_map::erase_at(const iterator& at) {
    erase_in_range(segments_[at.segment_].ranges, at.range_, at.offset_);
    add_count_(at.segment_, -1);
}

std::size_t row_id_map::segment_of_(std::uint64_t row_id) const {
    const auto block = static_cast<std::uint32_t>(row_id >> 32);
    if (writing_ && block == current_block_id_ && !segments_.empty()) {
        return segments_.size() - 1;
    }
    const auto it = block_index_.find(block);
    return it == block_index_.end() ? npos : it->second;
}

bool row_id_map::contains_block(std::uint32_t block_id) const {
    return block_index_.contains(block_id) || (writing_ && block_id == current_block_id_);
}

std::uint32_t row_id_map::new_block_id(const std::function<std::uint32_t()>& draw) const {
    for (;;) {
        const auto drawn = draw();
        if (!contains_block(drawn)) {
            return drawn;
        }
    }
}

void row_id_map::erase(std::uint64_t row_id) {
    const auto index = segment_of_(row_id);
    if (index == npos) {
        return;
    }
    auto& ranges = segments_[index].ranges;
    const auto row = static_cast<std::uint32_t>(row_id);
    const auto it = find_row(ranges, row);
    if (it == ranges.end()) {
        return;
    }
    erase_in_range(ranges, it, row - it->first);
    add_count_(index, -1);
}

void row_id_map::erase_all(const column_ranges& rows) {
    const auto& ranges = rows.ranges();
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        for (std::uint64_t row_id = it->first + it->second; row_id > it->first; --row_id) {
            erase(row_id - 1);
        }
    }
}

bool row_id_map::is_deleted(std::uint64_t row_id) const {
    const auto index = segment_of_(row_id);
    if (index == npos) {
        return true;
    }
    const auto& ranges = segments_[index].ranges;
    return find_row(ranges, static_cast<std::uint32_t>(row_id)) == ranges.end();
}

std::uint64_t row_id_map::position_of(std::uint64_t row_id) const {
    const auto index = segment_of_(row_id);
    if (index == npos) {
        throw std::out_of_range("row id of an unknown block");
    }
    const auto row = static_cast<std::uint32_t>(row_id);
    std::uint64_t before = 0;
    for (const auto& range : segments_[index].ranges) {
        if (range.first > row) {
            break;
        }
        before += row < end_of(range) ? row - range.first : range.second;
    }
    return prefix_(index) + before;
}

row_id_map::iterator row_id_map::iterator_at(std::uint64_t position) const {
    if (position >= size()) {
        return end();
    }
    // Fenwick descent: the most segments whose counts sum to at most `position`.
    std::size_t node = 0;
    std::uint64_t remaining = position;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) {
        step *= 2;
    }
    for (; step > 0; step /= 2) {
        if (node + step < tree_.size() && tree_[node + step] <= remaining) {
            node += step;
            remaining -= tree_[node];
        }
    }
    iterator at(this, node);
    const auto& ranges = segments_[node].ranges;
    at.range_ = ranges.begin();
    while (remaining >= at.range_->second) {
        remaining -= at.range_->second;
        ++at.range_;
    }
    at.offset_ = remaining;
    return at;
}

bool operator==(const row_id_map::iterator& left, const row_id_map::iterator& right) {
    return left.map_ == right.map_ && left.segment_ == right.segment_ &&
           (left.segment_ == left.map_->segments().size() ||
            (left.range_ == right.range_ && left.offset_ == right.offset_));
}

std::pair<std::uint64_t, std::uint64_t> row_id_map::next_run(iterator& it, const iterator& end) const {
    if (it == end || it.segment_ >= segments_.size()) {
        return {0, 0};
    }
    const std::uint64_t block = std::uint64_t{segments_[it.segment_].block_id} << 32;
    const std::uint64_t start = block + it.range_->first;
    const std::uint64_t first = start + it.offset_;
    if (end.segment_ == it.segment_ && end.range_ == it.range_) {
        it = end;
        return {first, start + end.offset_};
    }
    const std::uint64_t stop = start + it.range_->second;
    ++it.range_;
    it.offset_ = 0;
    it.settle_();
    return {first, stop};
}

std::uint64_t row_id_map::iterator::row_id() const {
    return (std::uint64_t{map_->segments()[segment_].block_id} << 32) + range_->first + offset_;
}

void row_id_map::iterator::settle_() {
    while (segment_ < map_->segments().size() && range_ == map_->segments()[segment_].ranges.end()) {
        ++segment_;
        offset_ = 0;
        if (segment_ < map_->segments().size()) {
            range_ = map_->segments()[segment_].ranges.begin();
        }
    }
}

row_id_map::iterator& row_id_map::iterator::operator++() {
    if (++offset_ == range_->second) {
        ++range_;
        offset_ = 0;
        settle_();
    }
    return *this;
}

}  // namespace velari::impl
