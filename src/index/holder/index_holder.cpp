#include "index/holder/index_holder.hpp"

#include "runtime/async/chain.hpp"
#include "runtime/async/queue.hpp"
#include "runtime/base/log.hpp"

#include <algorithm>
#include <atomic>

namespace velari::impl {
namespace {

std::uint64_t next_block_identity() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

std::uint64_t first_row_id(const add_indexed_block_base::block_identity& block) {
    if (const auto* range = std::get_if<block_range_t>(&block)) {
        return range->begin;
    }
    return static_cast<std::uint64_t>(std::get<std::uint32_t>(block)) << 32;
}

struct build_state {
    std::shared_ptr<index_holder> holder;
    std::vector<block_range_t> ranges;
    block_op_list built;
};

// Build the next range, then the ones after it: one block at a time, in range order.
async::promise<block_op_list> build_next(std::shared_ptr<build_state> state) {
    if (state->built.operations.size() == state->ranges.size()) {
        return async::make_fulfilled_promise(std::move(state->built));
    }
    const block_range_t range = state->ranges[state->built.operations.size()];
    const auto column = state->holder->column();
    const auto& ids = column->row_ids();
    if (ids.is_deleted(range.begin)) {
        throw index_holder_exception("The first row of the block to build (row id {}) does not exist", range.begin);
    }
    const auto first = static_cast<std::int64_t>(ids.position_of(range.begin));
    return column->request_range(first, first + static_cast<std::int64_t>(range.size), async::immediate_priority)
        .then([state, range](nd::array rows) { return state->holder->build_block(range, std::move(rows)); })
        .then([state](std::unique_ptr<add_indexed_block_base> operation) {
            state->built.operations.push_back(std::move(operation));
            return build_next(state);
        });
}

}  // namespace

std::optional<qen::index_mapping_t<unsigned long long>> resolve_block_rows(
    const row_id_map& rows, const add_indexed_block_base::block_identity& block) {
    const std::uint64_t begin = first_row_id(block);
    if (!rows.contains_block(static_cast<std::uint32_t>(begin >> 32))) {
        return std::nullopt;
    }
    std::uint64_t wanted = 0;
    if (const auto* range = std::get_if<block_range_t>(&block)) {
        wanted = range->size;
    } else {
        const auto block_id = std::get<std::uint32_t>(block);
        for (const auto& segment : rows.segments()) {
            if (segment.block_id == block_id) {
                wanted = segment.count;
                break;
            }
        }
    }
    std::vector<unsigned long long> ids;
    ids.reserve(wanted);
    for (auto it = rows.iterator_at(rows.position_of(begin)); it != rows.end() && ids.size() < wanted; ++it) {
        ids.push_back(it.row_id());
    }
    if (ids.size() < wanted) {
        return std::nullopt;
    }
    return qen::index_mapping_t<unsigned long long>::make_list(std::move(ids));
}

void index_holder::clear() {
    const std::lock_guard lock(blocks_mutex_);
    blocks_ = std::make_shared<const block_list>();
}

std::shared_ptr<const block_list> index_holder::blocks() const {
    const std::lock_guard lock(blocks_mutex_);
    return blocks_;
}

std::shared_ptr<indexed_column> index_holder::column() const {
    auto column = column_.lock();
    if (!column) {
        throw index_holder_exception("The indexed column no longer exists");
    }
    return column;
}

async::promise<block_op_list> index_holder::build_blocks(std::vector<block_range_t>&& ranges) {
    auto state = std::make_shared<build_state>();
    state->holder = shared_from_this();
    state->ranges = std::move(ranges);
    try {
        return build_next(std::move(state));
    } catch (...) {
        return async::make_error_promise<block_op_list>(std::current_exception());
    }
}

block_op_list index_holder::attach_built_blocks(block_op_list operations) {
    for (const auto& operation : operations.operations) {
        if (operation) {
            attach(*operation);
        }
    }
    return operations;
}

bool index_holder::attach(const add_indexed_block_base& operation) {
    auto rows = column()->block_rows(operation.block);
    if (!rows) {
        base::log_message(base::log_level::warning, base::loggers::index,
                          "Index data at row_id {} was compacted. Index is not applied.",
                          first_row_id(operation.block));
        return false;
    }
    attach_block(std::move(*rows), operation);
    return true;
}

void index_holder::attach_block(qen::index_mapping_t<unsigned long long> rows,
                                const add_indexed_block_base& operation) {
    index_block block{std::move(rows), block_payload(operation), next_block_identity()};
    const std::lock_guard lock(blocks_mutex_);
    auto next = std::make_shared<block_list>(*blocks_);
    next->push_back(std::move(block));
    blocks_ = std::move(next);
}

std::uint64_t index_holder::covered_row_end() const {
    const auto list = blocks();
    // The last block with rows decides; an empty block covers nothing.
    const auto last = std::find_if(list->rbegin(), list->rend(), [](const index_block& b) { return b.rows.size() > 0; });
    if (last == list->rend()) {
        return 0;
    }
    const auto column = this->column();
    const auto& ids = column->row_ids();
    const std::uint64_t row_id = last->rows[last->rows.size() - 1];
    const auto block = static_cast<std::uint32_t>(row_id >> 32);
    if (!ids.contains_block(block)) {
        return 0;
    }
    // A deleted row has no position of its own; where the next present row stands is the end of
    // what the block covered.
    const std::uint64_t end = ids.position_of(row_id) + (ids.is_deleted(row_id) ? 0 : 1);
    return std::min<std::uint64_t>(end, static_cast<std::uint64_t>(std::max<std::int64_t>(column->row_count(), 0)));
}

}  // namespace velari::impl
