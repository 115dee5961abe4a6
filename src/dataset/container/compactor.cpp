// Folding operations into a fresh container: every folded row is appended again, so that all of
// them end in the container's one pending block; deletions and updates find their rows through the
// compactor's own row map, which still knows the folded blocks under their old ids.
#include "dataset/column/column.hpp"
#include "dataset/container/compaction.hpp"
#include "log/ops/block_ops.hpp"
#include "log/ops/column_ops.hpp"
#include "log/ops/data_ops.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "views/exception.hpp"

namespace velari::impl {

velari::column& compactor::column_(std::uint32_t id) const {
    const auto found = container->columns.find(id);
    if (found == container->columns.end()) {
        throw heimdall::column_does_not_exist(static_cast<std::int32_t>(id));
    }
    return *std::get<std::shared_ptr<velari::column>>(found->second);
}

async::promise<void> compactor::updates_written() {
    auto pending = std::move(updates_);
    updates_.clear();
    return async::combine_all(std::move(pending));
}

void compactor::visit_add_block(const add_block_op& op) {
    const auto block = op.block_id;
    const auto rows = static_cast<std::uint64_t>(op.row_count);
    if (block != row_ids.current_block_id() && !row_ids.contains_block(block)) {
        row_ids.add_block(block, rows);
        auto& target = container->row_ids;
        if (target.current_block_id() == 0) {
            target.start_block(block, rows);
        } else if (rows != 0) {
            const auto& ranges = target.segments().back().ranges;
            const std::uint64_t end = ranges.empty() ? 0 : ranges.rbegin()->first + ranges.rbegin()->second;
            target.insert_range(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(end + rows));
        }
    }
    auto& column = column_(op.column_id);
    VELARI_ASSERT(next_block_data < block_data.size(), "one downloaded array per add-block operation");
    auto data = std::move(block_data[next_block_data]);
    ++next_block_data;
    if (!op.files.empty()) {
        column.append_batch(data);
    }
}

void compactor::visit_create_column(const create_column_op& op) {
    container->visit_create_column(op);
    container->pending_operations.push_back(
        std::make_unique<create_column_op>(op.type, op.id, op.column_name, op.default_value));
}

void compactor::visit_rename_column(const rename_column_op& op) { container->rename_column(op.id, op.column_name); }

void compactor::visit_drop_column(const drop_column_op& op) { container->drop_column(op.id); }

void compactor::visit_create_index(const create_index_op& op) { container->create_index(op.column_id, op.index_type); }

void compactor::visit_drop_index(const drop_index_op& op) { container->drop_index(op.column_id, op.index_type); }

void compactor::visit_delete_rows(const delete_rows_op& op) {
    std::vector<std::int64_t> positions;
    positions.reserve(op.row_ids.size());
    for (const auto& [first, count] : op.row_ids.ranges()) {
        for (std::uint64_t row_id = first; row_id < first + count; ++row_id) {
            positions.push_back(static_cast<std::int64_t>(row_ids.position_of(row_id)));
        }
    }
    container->delete_rows(positions);
    row_ids.erase_all(op.row_ids);
}

void compactor::visit_resize_embedding(const resize_embedding_op& op) {
    container->visit_resize_embedding(op);
    container->pending_operations.push_back(std::make_unique<resize_embedding_op>(op.size, op.column_id));
}

void compactor::visit_update_data(const update_data_op& op) {
    VELARI_ASSERT(next_update_data < update_data.size(), "one downloaded array per update-data operation");
    auto values = std::move(update_data[next_update_data]);
    ++next_update_data;
    auto& column = column_(op.column_id);
    std::int64_t j = 0;
    for (const auto& [first, count] : op.row_ids.ranges()) {
        for (std::uint64_t row_id = first; row_id < first + count; ++row_id, ++j) {
            updates_.push_back(column.set_value(static_cast<std::int64_t>(row_ids.position_of(row_id)), values[j]));
        }
    }
}

void compactor::visit_set_creds_key(const set_creds_key_op& op) {
    container->visit_set_creds_key(op);
    container->pending_operations.push_back(std::make_unique<set_creds_key_op>(op.creds_key));
}

void compactor::visit_set_column_metadata(const set_column_metadata_op& op) {
    if (op.data.is_object()) {
        for (const auto& key : op.data.keys()) {
            container->set_column_metadata(op.id, std::string(key), qen::json(op.data.get(key)));
        }
    } else if (op.data.is_array()) {
        for (std::size_t i = 0; i < op.data.size(); ++i) {
            container->set_column_metadata(op.id, std::string(), qen::json(op.data.at(i)));
        }
    }
}

}  // namespace velari::impl
