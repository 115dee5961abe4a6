#include "dataset/column/column.hpp"

#include "dataset/column/column_reads.hpp"
#include "dataset/column/datafile_writing.hpp"
#include "dataset/container/data_container.hpp"
#include "log/ops/block_ops.hpp"
#include "log/ops/data_ops.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/stack/vstack.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "storage/provider.hpp"

#include <algorithm>

namespace velari::impl {

const nd::array* block_buffer::find(std::uint64_t row_id) const {
    if (const auto* held = updates.find(row_id)) {
        return held;
    }
    for (auto it = older_updates.rbegin(); it != older_updates.rend(); ++it) {
        if (const auto* held = (*it)->runs.find(row_id)) {
            return held;
        }
    }
    return nullptr;
}

bool block_buffer::holds_data() const {
    if (!values.empty() || !updates.empty() || !write_marks.empty()) {
        return true;
    }
    return std::any_of(older_updates.begin(), older_updates.end(), [](const auto& entry) { return !entry->runs.empty(); });
}

}  // namespace velari::impl

namespace velari {

namespace {

enum read_kind_code : int { values_kind = 0, shapes_kind = 1, bytes_kind = 2 };

impl::read_kind to_kind(int kind) { return static_cast<impl::read_kind>(kind); }

data_container& writable(impl::data_container_base& parent) {
    auto* container = dynamic_cast<data_container*>(&parent);
    if (container == nullptr) {
        throw exception("Cannot modify dataset in read-only mode");
    }
    return *container;
}

impl::storage_context context_of(const impl::data_container_base& parent) {
    return {parent.storage_writer(), parent.storage_reader()};
}

}  // namespace

column::column(std::shared_ptr<velari::column_view> view) : view_(std::move(view)) {
    if (auto parent = view_->lock_parent_or_null(); parent && parent->current_block_id() != 0) {
        open_block_.first_row = impl::current_block_end(*parent);
    }
}

column::~column() = default;

std::shared_ptr<column> column::self_() {
    return std::static_pointer_cast<column>(shared_from_this());
}

std::int64_t column::size() const { return view_->lock_parent()->row_count(); }

std::int64_t column::sequence_length(std::int64_t) const {
    throw exception("sequence_length is not applicable to non-sequence tensor.");
}

std::shared_ptr<heimdall::links_info_holder> column::links_info() const {
    throw exception("Links info is not available for V4 column.");
}

std::vector<std::int64_t> column::chunk_ends() const {
    auto ends = view_->chunk_ends();
    auto lock = view_->lock_data();
    if (!open_block_.values.empty()) {
        const auto held = static_cast<std::int64_t>(open_block_.values.size());
        if (ends.empty()) {
            ends.push_back(held);
        } else {
            ends.back() += held;
        }
    }
    return ends;
}

// --- Write state ---

void column::refresh_open_block_(const impl::data_container_base& parent) {
    const std::uint32_t current = parent.current_block_id();
    if (current != 0) {
        open_block_.block_id = current;
        open_block_.end_row = impl::current_block_end(parent);
    }
}

impl::block_buffer* column::buffer_of_(const impl::data_container_base& parent, std::uint32_t block_id) {
    if (block_id != 0 && block_id == parent.current_block_id()) {
        refresh_open_block_(parent);
        return &open_block_;
    }
    return own_buffer_of_(block_id);
}

impl::block_buffer* column::own_buffer_of_(std::uint32_t block_id) {
    // A block the container closed before its writes completed is still the open buffer's.
    if (block_id != 0 && block_id == open_block_.block_id) {
        return &open_block_;
    }
    for (auto it = sealed_blocks_.rbegin(); it != sealed_blocks_.rend(); ++it) {
        if (it->block_id == block_id) {
            return &*it;
        }
    }
    return nullptr;
}

const nd::array* column::find_held_(std::uint64_t row_id) const {
    if (const auto* held = open_block_.find(row_id)) {
        return held;
    }
    for (auto it = sealed_blocks_.rbegin(); it != sealed_blocks_.rend(); ++it) {
        if (const auto* held = it->find(row_id)) {
            return held;
        }
    }
    return nullptr;
}

impl::row_location column::locate_row_(const impl::data_container_base& parent, std::uint32_t block_id,
                                       std::uint32_t row, const impl::block_buffer** buffer) {
    if (find_held_((std::uint64_t{block_id} << 32) | row) != nullptr) {
        return impl::row_location::in_memory;
    }
    const impl::block_buffer* b = buffer_of_(parent, block_id);
    if (buffer != nullptr) {
        *buffer = b;
    }
    if (b == nullptr) {
        return impl::row_location::stored;
    }
    if (row < b->first_row) {
        return impl::row_location::absent;
    }
    if (row < b->end_row - b->values.size()) {
        return impl::row_location::stored;
    }
    return impl::row_location::buffered;
}

void column::update_row_(std::int64_t index, nd::array value) {
    auto parent = view_->lock_parent();
    const std::int64_t i = heimdall::normalize_index(index, parent->row_count());
    const std::uint64_t id = parent->row_ids.iterator_at(static_cast<std::uint64_t>(i)).row_id();
    const auto block = static_cast<std::uint32_t>(id >> 32);
    const auto row = static_cast<std::uint32_t>(id);
    {
        auto lock = view_->lock_data();
        refresh_open_block_(*parent);
        auto& open = open_block_;
        const std::uint32_t first_held = open.end_row - static_cast<std::uint32_t>(open.values.size());
        if (block == parent->current_block_id() && row >= open.first_row && row >= open.written_end &&
            row >= first_held && row < open.end_row) {
            open.values[row - first_held] = std::move(value);
        } else {
            open.updates.set(id, std::move(value));
        }
    }
    if (parent->eager_flush != 0) {
        flush_updates(false);
    }
}

async::promise<void> column::set_value(std::int64_t row, const nd::array& value) {
    auto self = self_();
    return view_->type().convert_sample(value).then(
        [self, row](nd::array converted) { self->update_row_(row, std::move(converted)); });
}

async::promise<void> column::set_values(std::int64_t begin, std::int64_t end, const nd::array& values) {
    auto self = self_();
    return view_->type().convert_samples(values).then([self, begin, end](nd::array converted) {
        auto parent = self->view_->lock_parent();
        const auto [lo, hi] = heimdall::normalize_range(begin, end, parent->row_count());
        const auto m = static_cast<std::uint64_t>(converted.size());
        if (static_cast<std::uint64_t>(hi - lo) != m) {
            const auto definition = parent->column_definition(self->id());
            throw uneven_update_exception(definition.name, lo, hi, m);
        }
        const std::uint8_t eager = parent->eager_flush;
        parent->eager_flush = 0;
        try {
            for (std::uint64_t k = 0; k < m; ++k) {
                self->update_row_(lo + static_cast<std::int64_t>(k), converted[static_cast<std::int64_t>(k)]);
            }
        } catch (...) {
            parent->eager_flush = eager;
            throw;
        }
        parent->eager_flush = eager;
        if (eager != 0) {
            self->flush_updates(false);
        }
    });
}

void column::set_metadata(std::string key, qen::json value) {
    auto parent = view_->lock_parent();
    writable(*parent).set_column_metadata(id(), std::move(key), std::move(value));
}

void column::create_index(velari_core::index_type type) {
    auto parent = view_->lock_parent();
    writable(*parent).create_index(id(), type);
}

void column::drop_index(velari_core::index_type type) {
    auto parent = view_->lock_parent();
    writable(*parent).drop_index(id(), type);
}

void column::fix_embedding_size(const nd::array& value) {
    const auto type = view_->type();
    if (type.kind() != velari_core::type_kind::embedding || type.as<velari_core::embedding_type>().size != 0) {
        return;
    }
    if (value.is_null()) {
        nd::impl::throw_null_array();
    }
    const auto shape = value.shape();
    std::int32_t size = 0;
    if (shape.size() == 1) {
        size = static_cast<std::int32_t>(value.is_dynamic() ? value[0].size() : value.size());
    } else if (shape.size() >= 2) {
        size = static_cast<std::int32_t>(shape[1]);
    }
    auto parent = view_->lock_parent();
    auto& container = writable(*parent);
    auto op = std::make_unique<impl::resize_embedding_op>(size, id());
    container.visit_resize_embedding(*op);
    container.pending_operations.push_back(std::move(op));
}

void column::append_value(nd::array value) {
    fix_embedding_size(value);
    auto parent = view_->lock_parent();
    {
        auto lock = view_->lock_data();
        open_block_.values.push_back(std::move(value));
        refresh_open_block_(*parent);
        open_block_.held_first = open_block_.end_row - static_cast<std::uint32_t>(open_block_.values.size());
    }
    if (parent->eager_flush != 0) {
        flush_appends(false);
    }
}

void column::append_batch(const nd::array& batch) {
    fix_embedding_size(batch);
    auto parent = view_->lock_parent();
    {
        auto lock = view_->lock_data();
        const std::int64_t n = batch.size();
        for (std::int64_t i = 0; i < n; ++i) {
            open_block_.values.push_back(batch[i]);
        }
        refresh_open_block_(*parent);
        open_block_.held_first = open_block_.end_row - static_cast<std::uint32_t>(open_block_.values.size());
    }
    if (parent->eager_flush != 0) {
        flush_appends(false);
    }
}

void column::add_pending_(async::promise<void> write) {
    std::erase_if(pending_writes_, [](async::shared_promise<void>& p) { return p.is_ready(); });
    pending_writes_.emplace_back(std::move(write));
}

void column::forget_older_values_(std::uint64_t row_id, std::uint64_t generation) {
    const auto forget = [&](impl::block_buffer& buffer) {
        for (auto& entry : buffer.older_updates) {
            if (entry->generation < generation) {
                entry->runs.erase(row_id);
            }
        }
    };
    forget(open_block_);
    for (auto& sealed : sealed_blocks_) {
        forget(sealed);
    }
}

void column::record_error_(std::exception_ptr error) {
    auto lock = view_->lock_data();
    if (!flush_error_) {
        flush_error_ = std::move(error);
    }
}

void column::flush_appends(bool full) {
    auto parent = view_->lock_parent();
    const std::uint32_t block_id = parent->current_block_id();
    if (block_id == 0) {
        return;
    }
    const auto type = view_->type();
    std::uint32_t start = 0;
    std::uint32_t m = 0;
    std::uint32_t first_row = 0;
    const auto format = type.storage_format();
    const auto data_type = type.data_type();
    std::vector<nd::array> planned;
    std::vector<std::uint64_t> bounds;
    {
        auto lock = view_->lock_data();
        refresh_open_block_(*parent);
        first_row = open_block_.first_row;
        m = open_block_.written_end;
        start = std::max(first_row, m);
        if (open_block_.end_row <= start && !full) {
            return;
        }
        const std::uint32_t end_row = std::max(open_block_.end_row, start);
        const std::size_t count = std::min<std::size_t>(end_row - start, open_block_.values.size());
        // Only the rows of the files written now are copied out: a partial flush that writes
        // nothing costs no copy of the rows it keeps waiting.
        const std::size_t first = open_block_.values.size() - count;
        bounds = impl::plan_data_files(open_block_.values, first, format.strategy, !full);
        if (!bounds.empty()) {
            const auto begin = open_block_.values.begin() + static_cast<std::ptrdiff_t>(first);
            planned.assign(begin, begin + static_cast<std::ptrdiff_t>(bounds.back()));
        }
    }
    auto files = bounds.empty() ? std::vector<impl::pending_datafile>{}
                                : impl::write_planned_files(std::move(planned), bounds, context_of(*parent), format,
                                                            data_type);
    std::uint32_t written = 0;
    for (const auto& f : files) {
        written += static_cast<std::uint32_t>(f.rows);
    }
    if (written == 0 && !full) {
        return;
    }
    std::vector<async::promise<velari_core::datafile>> records;
    if (m < first_row) {
        const auto& chunk = std::get<velari_core::chunk_format>(format.format);
        velari_core::datafile_header header;
        records.push_back(async::make_fulfilled_promise(velari_core::datafile(velari_core::datafile::data{
            std::move(header),
            velari_core::datafile_format_v2::make(data_type, {static_cast<std::uint8_t>(chunk.chunk_compression),
                                                              static_cast<std::uint8_t>(chunk.sample_compression)}),
            static_cast<std::int32_t>(first_row - m)})));
    } else if (files.empty()) {
        return;
    }
    for (auto& f : files) {
        records.push_back(std::move(f.file));
    }
    const std::uint32_t mark = start + written;
    {
        auto lock = view_->lock_data();
        open_block_.written_end = mark;
        open_block_.write_marks.push_back(mark);
    }
    auto self = self_();
    auto done = async::combine_all(std::move(records))
                    .then_outcome([self, block_id, m, mark](async::outcome<std::vector<velari_core::datafile>> result) {
                        if (!result.has_value()) {
                            self->record_error_(result.exception());
                            std::rethrow_exception(result.exception());
                        }
                        auto files = std::move(result).value();
                        auto lock = self->view_->lock_data();
                        self->view_->data().add_block(block_id, m, files);
                        impl::block_buffer* buffer = self->own_buffer_of_(block_id);
                        if (buffer == nullptr) {
                            return;
                        }
                        auto it = std::find(buffer->write_marks.begin(), buffer->write_marks.end(), mark);
                        if (it == buffer->write_marks.end()) {
                            return;
                        }
                        const bool oldest = it == buffer->write_marks.begin();
                        buffer->write_marks.erase(it);
                        if (oldest) {
                            // No older flush is in flight: the rows below this mark are stored, and
                            // with no flush left, every row that was sent.
                            const std::uint32_t y = buffer->write_marks.empty() ? buffer->written_end : mark;
                            const std::uint32_t r0 = buffer->held_first;
                            if (r0 < y) {
                                const std::size_t release = std::min<std::size_t>(y - r0, buffer->values.size());
                                buffer->values.erase(buffer->values.begin(),
                                                     buffer->values.begin() + static_cast<std::ptrdiff_t>(release));
                                buffer->held_first += static_cast<std::uint32_t>(release);
                            }
                        }
                    });
    auto lock = view_->lock_data();
    add_pending_(std::move(done));
}

void column::flush_updates(bool full) {
    auto parent = view_->lock_parent();
    const auto type = view_->type();
    std::vector<nd::array> values;
    std::vector<std::uint64_t> ids;
    {
        auto lock = view_->lock_data();
        refresh_open_block_(*parent);
        if (open_block_.updates.empty()) {
            return;
        }
        values.reserve(open_block_.updates.total());
        ids.reserve(open_block_.updates.total());
        open_block_.updates.for_each([&](std::uint64_t id, const nd::array& value) {
            ids.push_back(id);
            values.push_back(value);
        });
    }
    auto files = impl::write_data_files(values, context_of(*parent), type.storage_format(), type.data_type(), !full);
    if (files.empty()) {
        return;
    }
    std::vector<std::shared_ptr<impl::update_file>> records;
    std::size_t p = 0;
    for (const auto& f : files) {
        auto record = std::make_shared<impl::update_file>();
        std::size_t k = p;
        const std::size_t stop = p + static_cast<std::size_t>(f.rows);
        while (k < stop) {
            std::size_t run_end = k + 1;
            while (run_end < stop && ids[run_end] == ids[run_end - 1] + 1) {
                ++run_end;
            }
            record->rows.insert(ids[k], ids[run_end - 1] + 1);
            k = run_end;
        }
        records.push_back(std::move(record));
        p = stop;
    }
    std::shared_ptr<impl::flushed_runs> moved;
    {
        auto lock = view_->lock_data();
        moved = std::make_shared<impl::flushed_runs>();
        moved->generation = ++update_generation_;
        moved->runs = open_block_.updates.extract_front(p);
        open_block_.older_updates.push_back(moved);
        for (auto& record : records) {
            record->generation = moved->generation;
        }
        update_files_.insert(update_files_.end(), records.begin(), records.end());
    }
    auto self = self_();
    std::vector<async::promise<void>> written;
    written.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        written.push_back(std::move(files[i].file).then([self, record = records[i]](velari_core::datafile file) {
            auto lock = self->view_->lock_data();
            auto& data = self->view_->data();
            std::uint32_t k = 0;
            for (const auto& [first, length] : record->rows.ranges()) {
                for (std::uint64_t id = first; id < first + length; ++id, ++k) {
                    const auto* earlier = data.updates.find(id);
                    if (earlier != nullptr && earlier->generation > record->generation) {
                        continue;  // a newer flush stored this row first
                    }
                    if (earlier != nullptr) {
                        record->previous.set(id, *earlier);
                    }
                    data.updates.set(id, impl::stored_location{file, k, record->generation});
                    record->applied.insert(id);
                    self->forget_older_values_(id, record->generation);
                }
            }
            data.updated_bytes += file.header().bytes;
            record->datafile = std::move(file);
        }));
    }
    auto done = async::combine_all(std::move(written)).then_outcome([self, moved](async::outcome<void> result) {
        if (!result.has_value()) {
            self->record_error_(result.exception());
            std::rethrow_exception(result.exception());
        }
        auto lock = self->view_->lock_data();
        moved->runs.clear();
    });
    auto lock = view_->lock_data();
    add_pending_(std::move(done));
}

async::promise<void> column::wait_pending_writes() {
    std::vector<async::promise<void>> waits;
    {
        auto lock = view_->lock_data();
        waits.reserve(pending_writes_.size());
        for (auto& p : pending_writes_) {
            waits.push_back(p.get());
        }
    }
    auto self = self_();
    return async::combine_all(std::move(waits)).then_outcome([self](async::outcome<void> result) {
        auto lock = self->view_->lock_data();
        if (self->flush_error_) {
            std::rethrow_exception(self->flush_error_);
        }
        std::move(result).value();
    });
}

async::promise<void> column::commit_operations(std::uint32_t block_id) {
    auto self = self_();
    return wait_pending_writes().then([self, block_id]() {
        auto parent = self->view_->lock_parent();
        auto& container = writable(*parent);
        std::vector<std::unique_ptr<impl::data_container_operation>> ops;
        auto lock = self->view_->lock_data();
        if (self->flush_error_) {
            std::rethrow_exception(self->flush_error_);
        }
        if (block_id != 0) {
            const auto& blocks = self->view_->data().blocks;
            if (auto it = blocks.find(block_id); it != blocks.end() && !it->second.files.empty()) {
                std::vector<velari_core::datafile> files;
                for (const auto& [row, file] : it->second.files) {
                    files.push_back(file);
                }
                ops.push_back(std::make_unique<impl::add_block_op>(std::move(files), self->id(), block_id));
            }
        }
        auto& records = self->update_files_;
        for (auto it = records.begin(); it != records.end();) {
            if (!(*it)->datafile) {
                ++it;  // still being written: stays for the next commit
                continue;
            }
            ops.push_back(std::make_unique<impl::update_data_op>(*(*it)->datafile, (*it)->rows, self->id()));
            it = records.erase(it);
        }
        for (auto& op : ops) {
            container.pending_operations.push_back(std::move(op));
        }
    });
}

void column::seal_open_block() {
    auto lock = view_->lock_data();
    // Held updates are the column's, whatever block their rows are in: the next update flush
    // writes them, so they stay with the open buffer.
    impl::value_runs held = std::move(open_block_.updates);
    open_block_.updates.clear();
    if (open_block_.holds_data()) {
        sealed_blocks_.push_back(std::move(open_block_));
    }
    open_block_.reset();
    open_block_.updates = std::move(held);
    std::erase_if(sealed_blocks_, [](const impl::block_buffer& b) { return !b.holds_data(); });
}

bool column::has_uncommitted_data() const {
    auto lock = view_->lock_data();
    return open_block_.holds_data() || open_block_.written_end > open_block_.first_row || !update_files_.empty();
}

async::promise<void> column::rollback() {
    auto parent = view_->lock_parent();
    const std::uint32_t block_id = parent->current_block_id();
    auto writer = parent->storage_writer();
    std::vector<async::promise<void>> waits;
    {
        auto lock = view_->lock_data();
        open_block_.reset();
        // Every write must have settled, failed or not: one still running would register its
        // file after the restore below.
        for (auto& p : pending_writes_) {
            waits.push_back(p.get().then_outcome([](async::outcome<void>) {}));
        }
    }
    auto self = self_();
    // Wait for every write, failed or not, then restore: a failed write must not cost the
    // earlier locations of the rows that other files of the same rollback still point at.
    return async::combine_all(std::move(waits))
        .then_outcome([self, block_id, writer](async::outcome<void>) {
            std::vector<velari_core::datafile> removed;
            {
                auto lock = self->view_->lock_data();
                auto& data = self->view_->data();
                if (block_id != 0) {
                    removed = data.remove_block(block_id);
                }
                auto records = std::move(self->update_files_);
                self->update_files_.clear();
                for (auto it = records.rbegin(); it != records.rend(); ++it) {
                    const auto& record = **it;
                    if (!record.datafile) {
                        continue;  // its write failed: the rows never pointed at it
                    }
                    for (const auto& [first, length] : record.applied.ranges()) {
                        for (std::uint64_t id = first; id < first + length; ++id) {
                            if (const auto* earlier = record.previous.find(id)) {
                                data.updates.set(id, *earlier);
                            } else {
                                data.updates.erase(id);
                            }
                        }
                    }
                    data.updated_bytes -= std::min<std::uint64_t>(data.updated_bytes, record.datafile->header().bytes);
                    removed.push_back(*record.datafile);
                }
                std::erase_if(self->pending_writes_, [](async::shared_promise<void>& p) { return p.is_ready(); });
                self->flush_error_ = nullptr;
            }
            std::vector<async::promise<void>> removals;
            for (const auto& file : removed) {
                if (!file.header().path.empty() && writer) {
                    removals.push_back(writer->remove(file.header().path).then([](bool) {}));
                }
            }
            return async::combine_all(std::move(removals));
        });
}

void column::erase_update(std::uint64_t row_id) {
    auto lock = view_->lock_data();
    open_block_.updates.erase(row_id);
}

void column::shift_updates_down(std::uint64_t row_id) {
    auto lock = view_->lock_data();
    auto& updates = open_block_.updates;
    const std::uint64_t block_end = (row_id | 0xFFFFFFFFULL);
    std::vector<std::pair<std::uint64_t, nd::array>> moved;
    updates.for_each([&](std::uint64_t id, const nd::array& value) {
        if (id > row_id && id <= block_end) {
            moved.emplace_back(id, value);
        }
    });
    for (const auto& [id, value] : moved) {
        updates.erase(id);
    }
    for (auto& [id, value] : moved) {
        updates.set(id - 1, std::move(value));
    }
}

void column::clear_buffered_value(std::uint32_t row) {
    const auto none = view_->none_value();
    auto lock = view_->lock_data();
    const std::uint32_t first = open_block_.end_row - static_cast<std::uint32_t>(open_block_.values.size());
    if (row >= first && row < open_block_.end_row) {
        open_block_.values[row - first] = none;
    }
}

void column::erase_buffered_value(std::uint32_t row) {
    auto lock = view_->lock_data();
    const std::uint32_t first = open_block_.end_row - static_cast<std::uint32_t>(open_block_.values.size());
    if (row >= first && row < open_block_.end_row) {
        open_block_.values.erase(open_block_.values.begin() + (row - first));
        --open_block_.end_row;
    }
}

// --- Reads ---

async::promise<nd::array> column::read_sample_(std::int64_t index, int kind) {
    auto parent = view_->lock_parent();
    const std::int64_t i = heimdall::normalize_index(index, parent->row_count());
    const std::uint64_t id = parent->row_ids.iterator_at(static_cast<std::uint64_t>(i)).row_id();
    const auto block = static_cast<std::uint32_t>(id >> 32);
    const auto row = static_cast<std::uint32_t>(id);
    std::optional<nd::array> held;
    impl::row_location where;
    {
        auto lock = view_->lock_data();
        const impl::block_buffer* buffer = nullptr;
        where = locate_row_(*parent, block, row, &buffer);
        if (where == impl::row_location::in_memory) {
            held = *find_held_(id);
        } else if (where == impl::row_location::buffered) {
            held = buffer->values[row - (buffer->end_row - buffer->values.size())];
        }
    }
    switch (where) {
    case impl::row_location::absent: return async::make_fulfilled_promise(view_->none_value());
    case impl::row_location::in_memory:
    case impl::row_location::buffered:
        if (to_kind(kind) == impl::read_kind::bytes) {
            return async::make_fulfilled_promise(std::move(*held));  // the held value itself
        }
        return impl::decode_held(*view_, parent, std::move(*held), false);
    case impl::row_location::stored:
        switch (to_kind(kind)) {
        case impl::read_kind::shapes: return view_->request_sample_shape_(i, {});
        case impl::read_kind::bytes: return view_->request_bytes_(i, {});
        default: return view_->request_sample_(i, heimdall::fetch_options{});
        }
    default: return async::make_fulfilled_promise(std::move(*held));
    }
}

async::promise<nd::array> column::read_range_(std::int64_t begin, std::int64_t end, int kind) {
    auto parent = view_->lock_parent();
    const auto [lo, hi] = heimdall::normalize_range(begin, end, parent->row_count());
    if (lo == hi) {
        return async::make_fulfilled_promise(impl::empty_list_array());
    }
    struct group {
        impl::row_location where;
        std::uint32_t block;
        std::uint32_t first;
        std::uint32_t end;
        std::vector<nd::array> held;
    };
    std::vector<std::vector<group>> runs;
    const auto& map = parent->row_ids;
    auto it = map.iterator_at(static_cast<std::uint64_t>(lo));
    const auto stop = map.iterator_at(static_cast<std::uint64_t>(hi));
    {
        auto lock = view_->lock_data();
        const auto holds_updates = [](const impl::block_buffer& b) {
            return !b.updates.empty() || std::any_of(b.older_updates.begin(), b.older_updates.end(),
                                                     [](const auto& entry) { return !entry->runs.empty(); });
        };
        const bool any_held = holds_updates(open_block_) ||
                              std::any_of(sealed_blocks_.begin(), sealed_blocks_.end(), holds_updates);
        while (!(it == stop)) {
            const auto [from, to] = map.next_run(it, stop);
            if (from == to) {
                break;
            }
            const auto block = static_cast<std::uint32_t>(from >> 32);
            std::vector<group> groups;
            const auto r0 = static_cast<std::uint32_t>(from);
            const auto r1 = static_cast<std::uint32_t>(to);
            if (!any_held) {
                // No changed row is held anywhere: the run splits at the block buffer's bounds
                // alone (absent, stored, buffered), without looking at each row.
                const impl::block_buffer* buffer = buffer_of_(*parent, block);
                if (buffer == nullptr) {
                    groups.push_back({impl::row_location::stored, block, r0, r1, {}});
                } else {
                    const std::uint32_t held_from = buffer->end_row - static_cast<std::uint32_t>(buffer->values.size());
                    const std::uint32_t absent_end = std::clamp(buffer->first_row, r0, r1);
                    const std::uint32_t stored_end = std::max(absent_end, std::min(r1, held_from));
                    if (r0 < absent_end) {
                        groups.push_back({impl::row_location::absent, block, r0, absent_end, {}});
                    }
                    if (absent_end < stored_end) {
                        groups.push_back({impl::row_location::stored, block, absent_end, stored_end, {}});
                    }
                    if (stored_end < r1) {
                        group g{impl::row_location::buffered, block, stored_end, r1, {}};
                        g.held.assign(buffer->values.begin() + (stored_end - held_from),
                                      buffer->values.begin() + (r1 - held_from));
                        groups.push_back(std::move(g));
                    }
                }
                runs.push_back(std::move(groups));
                continue;
            }
            for (auto row = r0; row < r1; ++row) {
                const impl::block_buffer* buffer = nullptr;
                const auto where = locate_row_(*parent, block, row, &buffer);
                if (groups.empty() || groups.back().where != where) {
                    groups.push_back({where, block, row, row, {}});
                }
                auto& g = groups.back();
                g.end = row + 1;
                if (where == impl::row_location::in_memory) {
                    g.held.push_back(*find_held_((std::uint64_t{block} << 32) | row));
                } else if (where == impl::row_location::buffered) {
                    g.held.push_back(buffer->values[row - (buffer->end_row - buffer->values.size())]);
                }
            }
            runs.push_back(std::move(groups));
        }
    }
    std::vector<async::promise<nd::array>> pieces;
    for (auto& groups : runs) {
        std::vector<async::promise<nd::array>> parts;
        for (auto& g : groups) {
            switch (g.where) {
            case impl::row_location::absent:
                parts.push_back(async::make_fulfilled_promise(
                    nd::make_repeated_array(view_->none_value(), static_cast<std::int64_t>(g.end - g.first))));
                break;
            case impl::row_location::stored:
                parts.push_back(impl::request_block_run(*view_, parent, g.block, g.first, g.end, to_kind(kind)));
                break;
            default: parts.push_back(impl::decode_held(*view_, parent, nd::make_dynamic_array(std::move(g.held)), true));
            }
        }
        pieces.push_back(impl::stack_pieces(std::move(parts)));
    }
    return impl::stack_pieces(std::move(pieces));
}

async::promise<nd::array> column::request_full(heimdall::fetch_options) { return read_range_(0, size(), values_kind); }
async::promise<nd::array> column::request_full_shape(heimdall::fetch_options) {
    return read_range_(0, size(), shapes_kind);
}
async::promise<nd::array> column::request_full_bytes(heimdall::fetch_options) {
    return read_range_(0, size(), bytes_kind);
}
async::promise<nd::array> column::request_sample_(std::int64_t row, heimdall::fetch_options) {
    return read_sample_(row, values_kind);
}
async::promise<nd::array> column::request_sample_(std::int64_t row, const nd::subscript_list&,
                                                  heimdall::fetch_options) {
    return read_sample_(row, values_kind);
}
async::promise<nd::array> column::request_sample_(std::int64_t, std::span<std::int64_t>, heimdall::fetch_options) {
    return async::promise<nd::array>::from_exception(std::make_exception_ptr(exception("Not implemented")));
}
async::promise<nd::array> column::request_sample_(std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                                                  heimdall::fetch_options) {
    return async::promise<nd::array>::from_exception(std::make_exception_ptr(exception("Not implemented")));
}
async::promise<nd::array> column::request_range_(std::int64_t begin, std::int64_t end, heimdall::fetch_options) {
    return read_range_(begin, end, values_kind);
}
async::promise<nd::array> column::request_sample_shape_(std::int64_t row, heimdall::fetch_options) {
    return read_sample_(row, shapes_kind);
}
async::promise<nd::array> column::request_range_shape_(std::int64_t begin, std::int64_t end,
                                                       heimdall::fetch_options) {
    return read_range_(begin, end, shapes_kind);
}
async::promise<nd::array> column::request_bytes_(std::int64_t row, heimdall::fetch_options) {
    return read_sample_(row, bytes_kind);
}
async::promise<nd::array> column::request_range_bytes_(std::int64_t begin, std::int64_t end,
                                                       heimdall::fetch_options) {
    return read_range_(begin, end, bytes_kind);
}

}  // namespace velari
