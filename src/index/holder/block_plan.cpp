#include "index/holder/block_plan.hpp"

#include <stdexcept>

namespace velari::impl {

qen::index_mapping_t<unsigned long long> plan_block_sizes(std::uint64_t rows, std::uint64_t target) {
    using mapping = qen::index_mapping_t<unsigned long long>;
    if (target == 0) {
        throw std::invalid_argument("The block size target must be above 0");
    }
    if (rows <= target) {
        return mapping::make_single_index(rows);
    }
    const std::uint64_t c = rows / target;
    if (rows % target == 0) {
        return mapping::make_repeated(target, c);
    }
    // With c blocks the largest exceeds the target by x; with c + 1 the smallest falls short by y.
    const std::uint64_t x = (rows + c - 1) / c - target;
    const std::uint64_t y = target - rows / (c + 1);
    const std::uint64_t m = x > y ? c + 1 : c;
    const std::uint64_t g = rows / m;
    const std::uint64_t r = rows % m;
    if (r == 0) {
        return mapping::make_repeated(g, m);
    }
    return mapping::make_merged({mapping::make_repeated(g + 1, r), mapping::make_repeated(g, m - r)});
}

std::vector<block_range_t> plan_build_ranges(const index_holder& holder, bool automatic) {
    const auto column = holder.column();
    const auto covered = holder.covered_row_end();
    const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(column->row_count(), 0));
    if (covered >= total) {
        return {};
    }
    const std::uint64_t count = total - covered;
    const std::uint64_t target = holder.rows_per_block();
    std::vector<unsigned long long> sizes = plan_block_sizes(count, target).to_vector();
    const auto off_target = [target](unsigned long long size) {
        return (size > target ? size - target : target - size) > target / 8;
    };
    if (automatic && holder.uniform_blocks() && (off_target(sizes.front()) || off_target(sizes.back()))) {
        sizes.assign(count / target, target);
    }
    std::vector<block_range_t> ranges;
    const auto& ids = column->row_ids();
    std::uint64_t position = covered;
    for (const auto size : sizes) {
        ranges.push_back({ids.iterator_at(position).row_id(), size});
        position += size;
    }
    return ranges;
}

}  // namespace velari::impl
