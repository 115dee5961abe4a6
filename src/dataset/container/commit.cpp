// Committing a writable container: the pending state becomes the operations of one transaction,
// the log writes it, and the container catches up with the log. A commit that fails anywhere
// keeps the pending state, so that the next commit writes it exactly once.
#include "dataset/column/column.hpp"
#include "dataset/container/compaction.hpp"
#include "dataset/container/data_container.hpp"
#include "log/ops/block_ops.hpp"
#include "log/ops/data_ops.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/base/log.hpp"
#include "index/holder/index_holder.hpp"

namespace velari {

// What a commit took from the container, to put it back when the commit fails.
struct data_container::commit_checkpoint {
    std::size_t pending_count = 0;  // leading operations of the transaction that were pending
    impl::column_ranges deleted_rows;
    std::vector<std::uint32_t> blocks;  // blocks whose rows the commit writes
};

async::promise<std::shared_ptr<tavrel::transaction>> data_container::commit_pending(
    std::shared_ptr<tavrel::transaction> transaction) {
    auto& operations = transaction->operations;
    for (auto& op : pending_operations) {
        operations.push_back(std::move(op));
    }
    pending_operations.clear();
    for (auto& op : retained_operations_) {
        operations.push_back(std::move(op));
    }
    retained_operations_.clear();

    std::vector<std::uint32_t> blocks = std::move(uncommitted_blocks_);
    uncommitted_blocks_.clear();
    const auto current = row_ids.current_block_id();
    if (current != 0) {
        blocks.push_back(current);
    }

    // Each column appends its add-block and update-data operations to the pending operations
    // once its writes have completed; the join below moves them into the transaction.
    std::vector<async::promise<void>> contributions;
    for (const auto& [id, entry] : columns) {
        const auto& target = std::get<std::shared_ptr<velari::column>>(entry);
        target->flush_appends(true);
        target->flush_updates(true);
        // The update-data operations come with the first block asked for (or alone, with none).
        if (blocks.empty()) {
            contributions.push_back(target->commit_operations(0));
        }
        for (const auto block : blocks) {
            contributions.push_back(target->commit_operations(block));
        }
    }

    // The block is closed only now: the columns' flushes above write it as the current block.
    if (current != 0) {
        row_ids.seal_current_block();
    }

    impl::column_ranges deleted = std::move(deleted_rows);
    deleted_rows = {};

    auto self = std::static_pointer_cast<data_container>(heimdall::dataset::shared_from_this());
    return async::combine_all(std::move(contributions))
        .then([self, transaction, deleted = std::move(deleted)]() mutable {
            auto& pending = self->pending_operations;
            const auto from_columns = [](const auto& op) {
                return dynamic_cast<const impl::add_block_op*>(op.get()) != nullptr ||
                       dynamic_cast<const impl::update_data_op*>(op.get()) != nullptr;
            };
            for (auto& op : pending) {
                if (from_columns(op)) {
                    transaction->operations.push_back(std::move(op));
                }
            }
            std::erase_if(pending, [](const auto& op) { return op == nullptr; });
            if (deleted.size() != 0) {
                transaction->operations.push_back(std::make_unique<impl::delete_rows_op>(std::move(deleted)));
            }
            if (self->indexing_mode != velari::indexing_mode::Always) {
                return async::make_fulfilled_promise(transaction);
            }
            return self->build_indexes().then([transaction](std::vector<impl::block_op_list> built) {
                for (auto& list : built) {
                    for (auto& op : list.operations) {
                        if (op) {
                            transaction->operations.push_back(std::move(op));
                        }
                    }
                }
                return transaction;
            });
        });
}

void data_container::restore_after_failed_commit_(tavrel::transaction& transaction,
                                                  const commit_checkpoint& checkpoint) {
    auto& operations = transaction.operations;
    std::vector<std::unique_ptr<impl::data_container_operation>> restored;
    std::vector<std::unique_ptr<impl::data_container_operation>> retained;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        auto* data = dynamic_cast<impl::data_container_operation*>(operations[i].get());
        if (data == nullptr) {
            continue;
        }
        if (i < checkpoint.pending_count) {
            operations[i].release();
            restored.emplace_back(data);
        } else if (dynamic_cast<impl::update_data_op*>(data) != nullptr) {
            // Update files leave their column when the commit takes them; they come back here.
            operations[i].release();
            retained.emplace_back(data);
        }
        // Add-block, delete-rows and index operations are made again by the next commit.
    }
    operations.clear();
    // Columns whose writes completed before the failure left their operations among the pending
    // ones: update-data operations are kept for the next commit, add-block ones are made again.
    for (auto& op : pending_operations) {
        if (dynamic_cast<const impl::add_block_op*>(op.get()) != nullptr) {
            continue;
        }
        if (dynamic_cast<const impl::update_data_op*>(op.get()) != nullptr) {
            retained.push_back(std::move(op));
            continue;
        }
        restored.push_back(std::move(op));
    }
    pending_operations = std::move(restored);
    for (auto& op : retained) {
        retained_operations_.push_back(std::move(op));
    }
    for (const auto& [first, count] : checkpoint.deleted_rows.ranges()) {
        deleted_rows.insert(first, first + count);
    }
    // The block the commit closed takes appends again when no other block was opened since.
    auto blocks = checkpoint.blocks;
    if (!blocks.empty() && row_ids.reopen_block(blocks.back())) {
        blocks.pop_back();
    }
    uncommitted_blocks_.insert(uncommitted_blocks_.begin(), blocks.begin(), blocks.end());
}

void data_container::finish_commit_() {
    for (const auto& [id, entry] : columns) {
        std::get<std::shared_ptr<velari::column>>(entry)->seal_open_block();
    }
}

async::promise<std::string> data_container::commit(std::optional<std::string> message) {
    auto self = std::static_pointer_cast<data_container>(heimdall::dataset::shared_from_this());
    auto transaction = log->begin_transaction(branch, compact_small_commits(make_compaction_context(*this)));
    transaction->message = std::move(message);

    auto checkpoint = std::make_shared<commit_checkpoint>();
    checkpoint->pending_count = pending_operations.size();
    for (const auto& [first, count] : deleted_rows.ranges()) {
        checkpoint->deleted_rows.insert(first, first + count);
    }
    checkpoint->blocks = uncommitted_blocks_;
    if (const auto current = row_ids.current_block_id(); current != 0) {
        checkpoint->blocks.push_back(current);
    }

    async::promise<std::shared_ptr<tavrel::transaction>> filled = [&] {
        try {
            return commit_pending(transaction);
        } catch (...) {
            return async::make_error_promise<std::shared_ptr<tavrel::transaction>>(std::current_exception());
        }
    }();

    return std::move(filled)
        .then_outcome([self, transaction, checkpoint](
                          async::outcome<std::shared_ptr<tavrel::transaction>> outcome) {
            if (!outcome.has_value()) {
                // The transaction holds its place in the log's queue: commit it empty so that later
                // transactions are not held back, then report the failure.
                auto failure = outcome.exception();
                                self->restore_after_failed_commit_(*transaction, *checkpoint);
                return self->log->commit(transaction).then_outcome(
                    [failure](async::outcome<std::string>) -> std::string { std::rethrow_exception(failure); });
            }
            return self->log->commit(transaction).then_outcome(
                [self, transaction, checkpoint](async::outcome<std::string> written) {
                    if (!written.has_value()) {
                                                self->restore_after_failed_commit_(*transaction, *checkpoint);
                    } else {
                        self->finish_commit_();
                    }
                    return std::move(written).value();
                });
        })
        .then([self](std::string id) {
            // The commit is durable now: a failing index build is reported on its own and never
            // fails the commit, so that a caller does not write the same rows again.
            // A merged commit of client id 0 on the branch marks a writer that builds no index.
            const bool automatic = self->indexing_mode == velari::indexing_mode::Automatic &&
                                   !(self->snapshot && holds_merged_commit_of_client_zero(*self->snapshot));
            auto indexing = automatic && !self->has_uncommitted_changes()
                                ? self->build_indexes_after_commit_()
                                : async::make_fulfilled_promise();
            return std::move(indexing).then_outcome([self, id = std::move(id)](async::outcome<void> built) {
                self->index_build_error_ = built.has_value() ? nullptr : built.exception();
                if (!built.has_value()) {
                    try {
                        std::rethrow_exception(built.exception());
                    } catch (const std::exception& error) {
                        base::log_message(base::log_level::error, "velari",
                                          "Building the index blocks after commit {} failed: {}", id, error.what());
                    }
                }
                return impl::open_view_at_snapshot(self).then([id] { return id; });
            });
        });
}

async::promise<void> data_container::build_indexes_after_commit_() {
    auto self = std::static_pointer_cast<data_container>(heimdall::dataset::shared_from_this());
    return log->begin_locked_transaction(branch, "index", compact_small_commits(make_compaction_context(*this)))
        .then([self](std::shared_ptr<tavrel::transaction> transaction) -> async::promise<void> {
            if (!transaction) {
                return async::make_fulfilled_promise();  // another client builds them
            }
            if (self->has_uncommitted_changes()) {
                return self->log->commit(transaction).then([](std::string) {});
            }
            transaction->message = "Build indexes";
            auto built = [&] {
                try {
                    return self->build_indexes();
                } catch (...) {
                    return async::make_error_promise<std::vector<impl::block_op_list>>(std::current_exception());
                }
            }();
            return std::move(built).then_outcome(
                [self, transaction](async::outcome<std::vector<impl::block_op_list>> outcome) -> async::promise<void> {
                    if (!outcome.has_value()) {
                        // Commit the locked transaction empty: it yields "" and releases the lock,
                        // and the transactions begun after it are not held back.
                        auto failure = outcome.exception();
                        transaction->operations.clear();
                        transaction->message.reset();
                        return self->log->commit(transaction).then_outcome(
                            [failure](async::outcome<std::string>) { std::rethrow_exception(failure); });
                    }
                    for (auto& list : std::move(outcome).value()) {
                        for (auto& op : list.operations) {
                            if (op) {
                                transaction->operations.push_back(std::move(op));
                            }
                        }
                    }
                    return self->log->commit(transaction).then([](std::string) {});
                });
        });
}

async::promise<void> data_container::rollback() {
    deleted_rows = {};
    std::vector<async::promise<void>> rollbacks;
    for (const auto& [id, entry] : columns) {
        rollbacks.push_back(std::get<std::shared_ptr<velari::column>>(entry)->rollback());
    }
    for (auto it = pending_operations.rbegin(); it != pending_operations.rend(); ++it) {
        (*it)->accept_second(*this);
    }
    pending_operations.clear();
    retained_operations_.clear();
    uncommitted_blocks_.clear();
    row_ids.drop_current_block();
    auto self = std::static_pointer_cast<data_container>(heimdall::dataset::shared_from_this());
    return async::combine_all(std::move(rollbacks)).then([self] { return impl::open_view_at_snapshot(self); });
}

}  // namespace velari
