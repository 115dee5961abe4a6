// Small-commit compaction: the body of a log transaction that folds a branch's trailing small
// commits into one transaction whose rows lie in one fresh block (with new row ids), and the
// pieces it is made of: the downloader of the folded operations' data and the compactor that
// re-applies the folded operations through a fresh container's own write paths.
#pragma once

#include "dataset/container/data_container.hpp"
#include "log/tavrel.hpp"
#include "nd/array.hpp"

#include <cstddef>
#include <memory>
#include <tuple>
#include <vector>

namespace velari {

// What the compaction body captures from the container that starts it.
struct compaction_context {
    std::shared_ptr<tavrel::tavrel> log;
    velari::indexing_mode indexing_mode = velari::indexing_mode::Automatic;
};

// Whether the container's snapshot holds a merged ('o') commit file of client id 0; then no index
// is built after a commit. std::out_of_range for a commit file name shorter than 25 characters.
bool holds_merged_commit_of_client_zero(const tavrel::snapshot& snapshot);

// The context of the container: its log and indexing mode, Automatic turned into Off when the
// snapshot holds a merged commit of client id 0.
compaction_context make_compaction_context(const impl::data_container_base& container);

// The compaction as the log's transaction body: called with the branch's current snapshot, it
// yields the folded transaction, or null when the tail holds fewer than two small commits.
tavrel::on_commit_callable compact_small_commits(compaction_context context);

// One run of the body (what compact_small_commits hands to the log).
async::promise<std::shared_ptr<tavrel::transaction>> run_small_commit_compaction(
    compaction_context context, std::shared_ptr<tavrel::snapshot> snapshot);

namespace impl {

// The data of the folded add-block operations (one stacked array each) and of the update-data
// operations (one array each), in visit order.
using operation_data = std::tuple<std::vector<nd::array>, std::vector<nd::array>>;

// Read one data file whole through the container's reader cache.
async::promise<nd::array> read_datafile_array(const std::shared_ptr<data_container_base>& container,
                                              std::shared_ptr<velari_core::datafile> file);

// Start the reads of every add-block and update-data operation of `operations`, all at once, and
// join them; the first failed read fails the result.
async::promise<operation_data> download_operation_data(const std::shared_ptr<data_container>& container,
                                                       const std::vector<const data_container_operation*>& operations);

// Folds operations into a fresh writable container through its write paths; keeps its own copy of
// the row map, extended by the folded blocks under their old ids, to place old row ids.
class compactor final : public operation_applier {
public:
    compactor(std::shared_ptr<tavrel::tavrel> log_, std::shared_ptr<tavrel::snapshot> snapshot_)
        : log(std::move(log_)), snapshot(std::move(snapshot_)) {}

    // The column updates started by the fold complete.
    async::promise<void> updates_written();

    void visit_add_block(const add_block_op& op) override;
    void visit_add_clustered_block(const add_clustered_block_op&) override {}
    void visit_add_inverted_block(const add_inverted_block_op&) override {}
    void visit_add_matrix_block(const add_matrix_block_op&) override {}
    void visit_create_column(const create_column_op& op) override;
    void visit_create_column_second(const create_column_op&) override {}
    void visit_rename_column(const rename_column_op& op) override;
    void visit_drop_column(const drop_column_op& op) override;
    void visit_create_index(const create_index_op& op) override;
    void visit_create_index_second(const create_index_op&) override {}
    void visit_drop_index(const drop_index_op& op) override;
    void visit_delete_rows(const delete_rows_op& op) override;
    void visit_resize_embedding(const resize_embedding_op& op) override;
    void visit_update_data(const update_data_op& op) override;
    void visit_set_creds_key(const set_creds_key_op& op) override;
    void visit_set_column_metadata(const set_column_metadata_op& op) override;

    std::shared_ptr<tavrel::tavrel> log;
    std::shared_ptr<tavrel::snapshot> snapshot;
    std::shared_ptr<velari::data_container> container;
    row_id_map row_ids;
    std::vector<nd::array> block_data;
    std::size_t next_block_data = 0;
    std::vector<nd::array> update_data;
    std::size_t next_update_data = 0;

private:
    velari::column& column_(std::uint32_t id) const;
    std::vector<async::promise<void>> updates_;
};

}  // namespace impl
}  // namespace velari
