// velari::column: the writable column of a data container. A shell around its read-only
// column_view that holds what is not stored yet: appended rows of the open block, changed rows as
// runs of row ids, and the records of the data files its flushes wrote since the last commit.
// Flushes cut held values into chunk data files; the commit turns the written files into
// add-block and update-data operations; a rollback removes them again.
//
// One mutex per column (the view's) guards the write state and the stored-data bookkeeping, so
// that writes, reads on any thread and flush completions on the main queue never overlap.
#pragma once

#include "dataset/column/column_view.hpp"
#include "log/ops/column_ranges.hpp"
#include "log/ops/operations.hpp"
#include "runtime/async/shared_promise.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace velari::impl {

using value_runs = runs<nd::array>;

// Where a row's value is found.
enum class row_location : std::uint8_t { absent = 0, in_memory = 1, buffered = 2, stored = 3 };

// Update values handed to one flush, readable until the flush has stored them.
struct flushed_runs {
    std::uint64_t generation = 0;  // the flush's number, increasing in issue order
    value_runs runs;
};

// The write state of one block of a column.
struct block_buffer {
    // Appended values not yet released after their write: element k is row end_row - size + k.
    std::deque<nd::array> values;
    // Mark (written_end reached) of each append flush whose write has not completed, oldest first.
    std::deque<std::uint32_t> write_marks;
    // Changed values held in memory, keyed by row id (rows of any block).
    value_runs updates;
    // Update runs handed to a flush and not written yet; still readable, newest last. Shared, so
    // that a flush's completion can empty its entry whatever happened to the buffer meanwhile.
    std::vector<std::shared_ptr<flushed_runs>> older_updates;
    std::uint32_t block_id = 0;
    // Rows below it existed before the column had data; they read as None.
    std::uint32_t first_row = 0;
    // End (exclusive) of the block's registered rows.
    std::uint32_t end_row = 0;
    // End (exclusive) of the rows that append flushes have sent to data files.
    std::uint32_t written_end = 0;
    // Row of values.front(), kept so that a flush completion releases values without asking
    // the container (whose row map the caller's thread may be changing).
    std::uint32_t held_first = 0;

    // The held update of the row id: the newest of updates and older_updates, or null.
    const nd::array* find(std::uint64_t row_id) const;
    // Whether anything is held (values, updates or unwritten older updates).
    bool holds_data() const;
    void reset() { *this = block_buffer{}; }
};

// The record of one data file written by an update flush.
struct update_file {
    column_ranges rows;  // the rows the file holds, its samples in ascending row-id order
    std::optional<velari_core::datafile> datafile;  // set once the write completed
    std::uint64_t generation = 0;  // the flush that wrote it
    column_ranges applied;  // the rows it points at (rows a newer flush already stored are not)
    location_runs previous;  // earlier stored locations of the applied rows, for a rollback
};

}  // namespace velari::impl

namespace velari {

class column final : public heimdall::column {
public:
    // Made by the container with std::make_shared, around the view it made for the column.
    explicit column(std::shared_ptr<velari::column_view> view);
    ~column() override;

    const std::shared_ptr<velari::column_view>& view() const noexcept { return view_; }
    std::uint32_t id() const noexcept { return view_->id(); }

    // heimdall::column_view
    const std::string& name() const override { return view_->name(); }
    velari_core::type type() const override { return view_->type(); }
    std::uint8_t sample_compression() const override { return 0; }
    qen::shape min_shape() const override { return {}; }
    qen::shape max_shape() const override { return {}; }
    std::int64_t size() const override;
    const qen::json& metadata() const override { return view_->metadata(); }
    bool is_sequence() const override { return false; }
    std::int64_t sequence_length(std::int64_t row) const override;
    base::htype htype() const override { return view_->htype(); }
    std::shared_ptr<heimdall::links_info_holder> links_info() const override;
    std::shared_ptr<velari_core::index_holder> index_holder() const override { return view_->index_holder(); }
    async::promise<nd::array> request_full(heimdall::fetch_options opts) override;
    async::promise<nd::array> request_full_shape(heimdall::fetch_options opts) override;
    bool bytes_supported() const override { return true; }
    async::promise<nd::array> request_full_bytes(heimdall::fetch_options opts) override;
    bool is_chunked() const override { return true; }
    std::int64_t chunks_count() const override { return view_->chunks_count(); }
    std::int64_t chunk_size() const override { return view_->chunk_size(); }
    std::vector<std::int64_t> chunk_ends() const override;
    std::int64_t nbytes() const override { return view_->nbytes(); }

    async::promise<nd::array> request_sample_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, const nd::subscript_list& subscript,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, std::span<std::int64_t> within,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_(std::int64_t row, std::int64_t a, std::int64_t b, std::int64_t c,
                                              heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_(std::int64_t begin, std::int64_t end,
                                             heimdall::fetch_options opts) override;
    async::promise<nd::array> request_sample_shape_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_shape_(std::int64_t begin, std::int64_t end,
                                                   heimdall::fetch_options opts) override;
    async::promise<nd::array> request_bytes_(std::int64_t row, heimdall::fetch_options opts) override;
    async::promise<nd::array> request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                   heimdall::fetch_options opts) override;

    // heimdall::column
    async::promise<void> set_value(std::int64_t row, const nd::array& value) override;
    async::promise<void> set_values(std::int64_t begin, std::int64_t end, const nd::array& values) override;
    void set_metadata(std::string key, qen::json value) override;
    void create_index(velari_core::index_type type) override;
    void drop_index(velari_core::index_type type) override;

    // --- What the data container drives ---

    // An embedding column without a vector size takes it from the value (a vector, a list of
    // vectors or a batch) and records a resize-embedding operation. "Null array" for a null value.
    void fix_embedding_size(const nd::array& value);
    // Append one row's (converted) value to the open block; with eager flushing, flush what fills
    // whole data files.
    void append_value(nd::array value);
    // The same for every row of a batch along its first axis.
    void append_batch(const nd::array& batch);
    // Write the open block's unwritten appended values to data files; a partial flush holds back
    // the last file of the split. Failures arrive through the pending writes.
    void flush_appends(bool full);
    // Write the held updated values to update data files (partial: all files but the last).
    void flush_updates(bool full);
    // Completes when every write started so far has completed; fails with the first flush error
    // kept since the last rollback.
    async::promise<void> wait_pending_writes();
    // After the pending writes, append to the container's pending operations the add-block
    // operation of the block (when files were written for it) and one update-data operation per
    // written update file; those records leave the column. Fails, adding no operation, while a
    // flush error is kept (until a rollback).
    async::promise<void> commit_operations(std::uint32_t block_id);
    // Move the open block's buffer to the sealed ones (after a commit) and drop sealed buffers
    // that hold nothing more.
    void seal_open_block();
    // Discard what was not committed: buffered values, held updates, the files written for the
    // current block and by update flushes (removed from storage), and point changed rows back at
    // their earlier locations. Also clears a kept flush error.
    async::promise<void> rollback();
    // Buffered values, held updates, files written since the last commit or rows of the open
    // block already written out.
    bool has_uncommitted_data() const;

    // Edits made when rows are deleted: drop the held update of a row id; move held updates of
    // the row ids above `row_id` in its block down by one; replace, or remove, the buffered value
    // of a row of the open block.
    void erase_update(std::uint64_t row_id);
    void shift_updates_down(std::uint64_t row_id);
    void clear_buffered_value(std::uint32_t row);
    void erase_buffered_value(std::uint32_t row);

    // Where the value of a block row is found (and the buffer that holds it); caller holds the lock.
    impl::row_location locate_row_(const impl::data_container_base& parent, std::uint32_t block_id, std::uint32_t row,
                                   const impl::block_buffer** buffer);

private:
    // Make the open block follow the container's current block; caller holds the lock.
    void refresh_open_block_(const impl::data_container_base& parent);
    // The buffer of a block: the open one or a sealed one; null when none. Caller holds the lock.
    impl::block_buffer* buffer_of_(const impl::data_container_base& parent, std::uint32_t block_id);
    // The same from the column's own state alone (for completions on the main queue).
    impl::block_buffer* own_buffer_of_(std::uint32_t block_id);
    // The held update of the row id in any buffer, newest first; caller holds the lock.
    const nd::array* find_held_(std::uint64_t row_id) const;
    // Write a single row's value into the write state.
    void update_row_(std::int64_t index, nd::array value);
    // Keep the flush's promise among the pending writes (dropping finished ones); caller holds the lock.
    void add_pending_(async::promise<void> write);
    // A flush stored the row: drop its values from the older flushes' entries. Caller holds the lock.
    void forget_older_values_(std::uint64_t row_id, std::uint64_t generation);
    // Record a write failure (the first one is kept until a rollback).
    void record_error_(std::exception_ptr error);
    async::promise<nd::array> read_range_(std::int64_t begin, std::int64_t end, int kind);
    async::promise<nd::array> read_sample_(std::int64_t row, int kind);
    std::shared_ptr<column> self_();

    std::shared_ptr<velari::column_view> view_;
    impl::block_buffer open_block_;
    // Buffers of earlier blocks whose writes may still be in flight, oldest first.
    std::deque<impl::block_buffer> sealed_blocks_;
    // One shared promise per flush that issued writes; finished ones are dropped as flushes end.
    std::vector<async::shared_promise<void>> pending_writes_;
    // Records of the update flushes' data files since the last commit, in issue order.
    std::vector<std::shared_ptr<impl::update_file>> update_files_;
    // The first write failure since the last rollback: commits fail with it until then.
    std::exception_ptr flush_error_;
    // Number of the last update flush.
    std::uint64_t update_generation_ = 0;
};

}  // namespace velari
