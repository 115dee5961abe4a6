// How the rows no block covers yet are cut into the blocks of the next index build: block sizes
// around a holder's target, and the row ranges the data container hands to build_blocks.
#pragma once

#include "index/holder/index_holder.hpp"

#include <cstdint>
#include <vector>

namespace velari::impl {

// The sizes of the blocks `rows` rows are cut into, around `target` (> 0): one block up to the
// target; else c = rows / target or c + 1 blocks, whichever misses the target by less (c on a
// tie), the first (rows mod blocks) of them one row larger.
qen::index_mapping_t<unsigned long long> plan_block_sizes(std::uint64_t rows, std::uint64_t target);

// The ranges of the next build of `holder`: the rows from its covered end to the column's end, cut
// by plan_block_sizes around rows_per_block. Under automatic indexing a holder that wants uniform
// blocks gets only whole blocks of the target (the rest waits) when the first or last planned
// block would differ from the target by more than an eighth of it.
std::vector<block_range_t> plan_build_ranges(const index_holder& holder, bool automatic);

}  // namespace velari::impl
