// The data container: the working form of one branch of a dataset. It replays the data operations
// of a log snapshot into its schema, columns and row map, applies every change at once and keeps it
// pending until a commit turns it into the operations of one log transaction. The read-only
// counterpart over one fixed snapshot shares its base (data_container_base).
//
// No lock of its own: one caller at a time, continuations on the main queue. Only the data-file
// reader cache is used from background workers, under its own lock.
#pragma once

#include "format/datafile/datafile.hpp"
#include "format/types/index_type.hpp"
#include "format/types/type.hpp"
#include "index/holder/index_holder.hpp"
#include "index/holder/indexed_column.hpp"
#include "log/ops/column_ranges.hpp"
#include "log/ops/dataset.hpp"
#include "log/ops/indexed_block_ops.hpp"
#include "log/ops/operations.hpp"
#include "log/ops/row_id_map.hpp"
#include "log/ops/schema.hpp"
#include "log/tavrel.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/json.hpp"
#include "views/dataset_view.hpp"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace storage {
class reader;
class writer;
}  // namespace storage

namespace velari {

class column;
class column_view;


// How a dataset keeps its column indexes up to date.
enum class indexing_mode : std::uint8_t {
    Always = 0,     // build the missing index blocks inside every commit
    Automatic = 1,  // build them in a separate transaction after a commit
    Off = 2,        // never build them
};

namespace impl {

// Open data-file readers by data-file path, least recently used first; evicts readers that are not
// in use once the estimated bytes pass the budget. Thread-safe.
class datafile_reader_cache {
public:
    explicit datafile_reader_cache(std::uint64_t budget) : budget_(budget) {}

    // The cached reader of the path, or null; a hit becomes the most recently used.
    std::shared_ptr<velari_core::datafile_reader> find(const std::string& path);
    // Keep `reader` under `path` (an existing entry wins and is returned) and evict what passes the budget.
    std::shared_ptr<velari_core::datafile_reader> insert(const std::string& path,
                                                         std::shared_ptr<velari_core::datafile_reader> reader);
    void clear();

    std::uint64_t budget() const noexcept { return budget_; }
    std::uint64_t used() const;
    std::size_t size() const;

private:
    struct entry {
        std::shared_ptr<velari_core::datafile_reader> reader;
        std::list<std::string>::iterator recency;
        std::uint64_t bytes = 0;
    };
    void evict_();

    mutable std::mutex mutex_;
    std::unordered_map<std::string, entry> entries_;
    std::list<std::string> recency_;  // least recently used first
    std::uint64_t budget_;
    std::uint64_t used_ = 0;
};

// What the container and its view share: the fields of one branch's data, the replay of data
// operations (the operation applier) and the credentials key of linked data.
class data_container_base : public operation_applier {
public:
    using column_entry = std::variant<std::shared_ptr<velari::column_view>, std::shared_ptr<velari::column>>;

    data_container_base(std::shared_ptr<velari::branch> branch, std::shared_ptr<tavrel::tavrel> log,
                        std::optional<std::string> version = std::nullopt);
    ~data_container_base() override;

    // Make the object of a new column (a column for the container, a column view for the view).
    virtual column_entry make_column(std::uint32_t id, const velari_core::type& type) = 0;
    // Reset the columns' block state and replay the stored snapshot.
    virtual void refresh() = 0;
    // This container as a weak reference to the base (std::bad_weak_ptr when no shared pointer owns it).
    virtual std::weak_ptr<data_container_base> weak_base() = 0;

    // Set up the link reader for a credentials key of the hosted service;
    // invalid_creds_key_assignment, thrown at once, for a dataset the service does not hold.
    virtual async::promise<void> set_creds_key(std::string key, std::optional<std::string> token = std::nullopt);
    const std::optional<std::string>& creds_key() const noexcept { return stored_creds_key; }
    std::shared_ptr<storage::reader> link_provider() const { return link_reader; }

    // The rows of the container: the end of the row map's last block.
    std::int64_t row_count() const { return static_cast<std::int64_t>(row_ids.size()); }
    // The block that receives appended rows; 0 when none.
    std::uint32_t current_block_id() const noexcept { return row_ids.current_block_id(); }
    // A copy of the definition of the column with this id; heimdall::column_does_not_exist otherwise.
    heimdall::column_definition_view column_definition(std::uint32_t id) const;
    // The column view of the column with this id (either alternative); null when absent.
    std::shared_ptr<velari::column_view> column_view_of(std::uint32_t id) const;

    // The column with this id as its index holder sees it; made on first use and kept while the
    // container holds the column.
    std::shared_ptr<indexed_column> indexed_column_of(std::uint32_t id);

    // Where data files are written (absent for a read-only dataset) and read from.
    std::shared_ptr<storage::writer> storage_writer() const;
    std::shared_ptr<storage::reader> storage_reader() const;

    // Build the blocks of the rows no index block covers yet, one list per indexed column in
    // ascending column id; the new blocks are attached before the lists are yielded.
    async::promise<std::vector<block_op_list>> build_indexes();

    // Replay every data operation of the stored snapshot (the visits below).
    void replay();
    // Make every column forget what the previous replay gave it (index blocks, block table,
    // updated rows), then replay the stored snapshot.
    void clear_and_replay();

    void visit_add_block(const add_block_op& op) override;
    void visit_add_clustered_block(const add_clustered_block_op& op) override;
    void visit_add_inverted_block(const add_inverted_block_op& op) override;
    void visit_add_matrix_block(const add_matrix_block_op& op) override;
    void visit_create_column(const create_column_op& op) override;
    void visit_create_column_second(const create_column_op& op) override;
    void visit_rename_column(const rename_column_op& op) override;
    void visit_drop_column(const drop_column_op& op) override;
    void visit_create_index(const create_index_op& op) override;
    void visit_create_index_second(const create_index_op& op) override;
    void visit_drop_index(const drop_index_op& op) override;
    void visit_delete_rows(const delete_rows_op& op) override;
    void visit_resize_embedding(const resize_embedding_op& op) override;
    void visit_update_data(const update_data_op& op) override;
    void visit_set_creds_key(const set_creds_key_op& op) override;
    void visit_set_column_metadata(const set_column_metadata_op& op) override;

    std::shared_ptr<velari::branch> branch;
    std::optional<std::string> version;  // empty: the branch head
    std::shared_ptr<tavrel::tavrel> log;
    datafile_reader_cache reader_cache;
    std::shared_ptr<velari::schema> current_schema;
    std::shared_ptr<tavrel::snapshot> snapshot;
    std::optional<std::string> stored_creds_key;
    std::shared_ptr<storage::reader> link_reader;
    row_id_map row_ids;
    std::map<std::uint32_t, column_entry> columns;
    velari::indexing_mode indexing_mode = velari::indexing_mode::Automatic;
    bool auto_flush = true;
    // When set, each single-row update ends with a partial update flush of the column.
    std::uint8_t eager_flush = 1;

private:
    std::map<std::uint32_t, std::shared_ptr<indexed_column>> indexed_columns_;
};

// Open the reader of a data file through the container's cache; the reader is made on the
// background queue (first-in first-out) and the promise completes on the main queue.
async::promise<std::shared_ptr<velari_core::datafile_reader>> open_datafile_reader_async(
    const std::shared_ptr<data_container_base>& container, std::shared_ptr<velari_core::datafile> file);

// Make the index holder of an index type for the column and store it as the view's holder;
// velari::invalid_index_creation when the column's type does not allow that index.
std::shared_ptr<velari_core::index_holder> make_index_holder(const velari_core::index_type& type,
                                                             const std::shared_ptr<velari::column_view>& view);
// Hand an indexed-block operation to the column's index holder, which attaches its block.
void attach_index_block(velari::column_view& view, const add_indexed_block_base& op);
// The index type a column type asks for by itself (embeddings, texts with an index kind).
std::optional<velari_core::index_type> default_index_type(const velari_core::type& type);

// The one empty metadata object every container and view answers with.
const qen::json& empty_metadata();

// Bring the operations of commits written by releases before 4.2.2 into the order the replay
// expects: add-block, update-data, delete-rows, then indexed-block operations last.
void reorder_legacy_operations(const std::vector<std::shared_ptr<tavrel::commit>>& commits);

// Open (or refresh) a container at its branch's snapshot: take the snapshot when it is not older
// than the one held, replay it, and set up the credentials key it carries.
async::promise<void> open_view_at_snapshot(std::shared_ptr<data_container_base> container);

}  // namespace impl

// The writable container of one branch.
class data_container : public impl::data_container_base, public heimdall::dataset {
public:
    data_container(std::shared_ptr<velari::branch> branch, std::shared_ptr<tavrel::tavrel> log);
    ~data_container() override;

    // A writable container at the head of the branch, filled from the log.
    static async::promise<std::shared_ptr<data_container>> create(std::shared_ptr<velari::branch> branch,
                                                                  std::shared_ptr<tavrel::tavrel> log);

    impl::data_container_base::column_entry make_column(std::uint32_t id, const velari_core::type& type) override;
    void refresh() override;
    // Bind a credentials key and record it ("addCredsKey"); creds_key_already_assigned when a key
    // is bound already.
    async::promise<void> set_creds_key(std::string key, std::optional<std::string> token = std::nullopt) override;
    std::weak_ptr<impl::data_container_base> weak_base() override;

    // heimdall::dataset
    std::shared_ptr<heimdall::schema_view> schema() const override;
    std::int64_t size() const override;
    qen::json serialize() const override;
    const qen::json& metadata() const override;
    int columns_count() const override;
    async::promise<void> append_row(const row_values& row) override;
    async::promise<void> append_rows(const row_values& rows) override;
    async::promise<void> set_value(std::int64_t row, std::string column, nd::array value) override;
    async::promise<void> set_values(std::int64_t begin, std::int64_t end, std::string column,
                                    nd::array values) override;
    heimdall::column& writable_column(int position) override;
    const heimdall::column& writable_column(int position) const override;

    // The writable column behind a schema position: std::out_of_range "vector" past the end.
    velari::column& column_at(int position) const;
    // The id of the column named `name`; heimdall::column_does_not_exist otherwise.
    std::uint32_t column_id(std::string_view name) const;

    // Add a column ("createColumn"); column_already_exists for a name the schema has, and
    // invalid_column_value_exception for a default value that does not fit the type.
    void add_column(std::string name, velari_core::type type, std::optional<nd::array> default_value = std::nullopt);
    // Drop a column ("dropColumn"); dropping the last one also discards everything pending.
    void drop_column(std::uint32_t column_id);
    // Rename a column ("renameColumn").
    void rename_column(std::uint32_t column_id, std::string name);
    // Record a metadata entry of a column ("setColumnMetadata").
    void set_column_metadata(std::uint32_t column_id, std::string key, qen::json value);
    // Request an index of a column ("createIndex"); 0 and nothing done for an empty index type.
    int create_index(std::uint32_t column_id, const velari_core::index_type& type);
    // Drop an index of a column ("dropIndex") when the column's holder has it.
    void drop_index(std::uint32_t column_id, const velari_core::index_type& type);

    // Complete when every write the column has started has completed.
    async::promise<void> flush_pending_columns(velari::column& column);

    // Move the pending state into the transaction: the columns' written rows and updates, the
    // pending operations, the new blocks' add-block and update-data operations and one
    // delete-rows operation. A failure keeps everything pending.
    async::promise<std::shared_ptr<tavrel::transaction>> commit_pending(std::shared_ptr<tavrel::transaction> transaction);

    // Commit everything pending as one commit of the branch, then catch up with the log. Yields
    // the commit id ("" when nothing was written). A failure keeps everything pending: a later
    // commit writes it once.
    async::promise<std::string> commit(std::optional<std::string> message = std::nullopt);
    // Discard everything not committed and catch up with the log.
    async::promise<void> rollback();

    // Whether anything awaits a commit: pending operations, deleted rows or column data.
    bool has_uncommitted_changes() const;
    // The failure of the last index build that followed a commit, or null. Such a failure does
    // not fail the commit (the commit is durable); it is logged and kept here.
    std::exception_ptr index_build_error() const { return index_build_error_; }

    std::vector<std::unique_ptr<impl::data_container_operation>> pending_operations;
    impl::column_ranges deleted_rows;

protected:
    void delete_rows_(std::vector<std::int64_t> rows) override;

private:
    struct commit_checkpoint;

    velari::column& writable_(std::uint32_t id) const;
    // The conversions of one append: (column id, converted value) per column.
    async::promise<std::vector<std::pair<std::uint32_t, nd::array>>> convert_append_(const row_values& values,
                                                                                     bool batch,
                                                                                     std::uint64_t batch_rows);
    std::uint32_t open_block_();
    // Put back what a failed commit took: pending operations first, then later ones.
    void restore_after_failed_commit_(tavrel::transaction& transaction, const commit_checkpoint& checkpoint);
    void finish_commit_();

    // Blocks closed by a commit that failed: their add-block operations are rebuilt by the next commit.
    std::vector<std::uint32_t> uncommitted_blocks_;
    // Build the missing index blocks in a transaction under the branch lock "index" and commit
    // it; the locked transaction is committed empty when anything fails, so that the lock goes.
    async::promise<void> build_indexes_after_commit_();

    std::exception_ptr index_build_error_;
    // Update-data operations of a commit that failed, written by the next commit.
    std::vector<std::unique_ptr<impl::data_container_operation>> retained_operations_;
};

}  // namespace velari
