#include "dataset/container/data_container.hpp"

#include "dataset/column/column.hpp"
#include "dataset/container/errors.hpp"
#include "log/handle_json.hpp"
#include "log/ops/column_ops.hpp"
#include "log/ops/data_ops.hpp"
#include "nd/types/validate.hpp"
#include "runtime/async/detached.hpp"
#include "nd/exception.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/base/system.hpp"
#include "storage/provider.hpp"
#include "views/exception.hpp"

#include <algorithm>
#include <random>
#include <stdexcept>

namespace velari {

data_container::data_container(std::shared_ptr<velari::branch> branch_, std::shared_ptr<tavrel::tavrel> log_)
    : impl::data_container_base(std::move(branch_), std::move(log_)) {
    current_schema = std::make_shared<velari::schema>(this, std::make_shared<heimdall::schema_view>());
}

data_container::~data_container() {
    deleted_rows = {};
    while (!pending_operations.empty()) {
        pending_operations.pop_back();
    }
}

async::promise<std::shared_ptr<data_container>> data_container::create(std::shared_ptr<velari::branch> branch,
                                                                       std::shared_ptr<tavrel::tavrel> log) {
    auto made = std::make_shared<data_container>(std::move(branch), std::move(log));
    return impl::open_view_at_snapshot(made).then([made] { return made; });
}

std::weak_ptr<impl::data_container_base> data_container::weak_base() {
    std::shared_ptr<impl::data_container_base> self =
        std::static_pointer_cast<data_container>(heimdall::dataset::shared_from_this());
    return self;
}

impl::data_container_base::column_entry data_container::make_column(std::uint32_t id, const velari_core::type& type) {
    auto parent = weak_base();
    auto view = std::make_shared<velari::column_view>(std::move(parent), type, id);
    if (const auto index = impl::default_index_type(type)) {
        impl::make_index_holder(*index, view);
    }
    return std::make_shared<velari::column>(std::move(view));
}

async::promise<void> data_container::set_creds_key(std::string key, std::optional<std::string> token) {
    if (const auto& stored = creds_key()) {
        throw creds_key_already_assigned(key, *stored);
    }
    auto self = std::static_pointer_cast<data_container>(heimdall::dataset::shared_from_this());
    return impl::data_container_base::set_creds_key(key, std::move(token)).then([self, key] {
        auto op = std::make_unique<impl::set_creds_key_op>(key);
        op->accept(*self);
        self->pending_operations.push_back(std::move(op));
    });
}

// ---- reads ----

std::shared_ptr<heimdall::schema_view> data_container::schema() const {
    return current_schema->view();
}

std::int64_t data_container::size() const {
    return row_count();
}

qen::json data_container::serialize() const {
    // Credentials and tokens among the providers' options stay out: the handle is what pickling
    // writes, often where secrets must not go.
    return tavrel::log_handle_to_json(*log, branch->id);
}

const qen::json& data_container::metadata() const {
    return impl::empty_metadata();
}

int data_container::columns_count() const {
    return static_cast<int>(current_schema->view()->columns.size());
}

velari::column& data_container::column_at(int position) const {
    const auto& definitions = current_schema->view()->columns;
    if (position < 0 || static_cast<std::size_t>(position) >= definitions.size()) {
        throw std::out_of_range("vector");
    }
    return writable_(static_cast<std::uint32_t>(definitions[static_cast<std::size_t>(position)].id));
}

heimdall::column& data_container::writable_column(int position) {
    return column_at(position);
}

const heimdall::column& data_container::writable_column(int position) const {
    return column_at(position);
}

velari::column& data_container::writable_(std::uint32_t id) const {
    const auto it = columns.find(id);
    if (it == columns.end()) {
        throw heimdall::column_does_not_exist(static_cast<std::int32_t>(id));
    }
    return *std::get<std::shared_ptr<velari::column>>(it->second);
}

std::uint32_t data_container::column_id(std::string_view name) const {
    return static_cast<std::uint32_t>(heimdall::find_column_definition(current_schema->view()->columns, name).id);
}

// ---- appends ----

namespace {

std::uint64_t rows_of(const nd::array& value) {
    if (value.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    return value.is_scalar() ? 1 : static_cast<std::uint64_t>(value.size());
}

}  // namespace

std::uint32_t data_container::open_block_() {
    if (const auto current = row_ids.current_block_id(); current != 0) {
        return current;
    }
    // Block ids are random; one already taken would make new rows land in an existing block.
    std::uniform_int_distribution<std::uint32_t> draw(1, 0xFFFFFFFFU);
    const auto id = row_ids.new_block_id([&] { return draw(base::random_engine()); });
    row_ids.start_block(id, 0);
    return id;
}

async::promise<std::vector<std::pair<std::uint32_t, nd::array>>> data_container::convert_append_(
    const row_values& values, bool batch, std::uint64_t batch_rows) {
    const auto& definitions = current_schema->view()->columns;
    std::vector<std::size_t> defaults;
    if (values.size() != definitions.size()) {
        for (std::size_t i = 0; i < definitions.size(); ++i) {
            if (values.contains(definitions[i].name)) {
                continue;
            }
            if (!definitions[i].default_value) {
                throw column_missing_append_value_exception(definitions[i].name);
            }
            defaults.push_back(i);
        }
    }
    const auto convert = [&](const std::string& name, std::uint32_t id, nd::array value, bool as_batch) {
        try {
            const auto type = writable_(id).type();
            auto converted = as_batch ? type.convert_samples(std::move(value)) : type.convert_sample(std::move(value));
            return std::move(converted).then([id](nd::array stored) { return std::pair{id, std::move(stored)}; });
        } catch (const nd::exception& error) {
            throw invalid_column_value_exception(name, error.what());
        } catch (const velari_core::exception& error) {
            throw invalid_column_value_exception(name, error.what());
        } catch (const std::out_of_range&) {
            throw heimdall::column_does_not_exist(name);
        }
    };
    std::vector<async::promise<std::pair<std::uint32_t, nd::array>>> conversions;
    for (const auto& [name, value] : values) {
        const auto id = column_id(name);
        writable_(id);
        conversions.push_back(convert(name, id, value, batch));
    }
    for (const auto index : defaults) {
        const auto& definition = definitions[index];
        const auto id = static_cast<std::uint32_t>(definition.id);
        writable_(id);
        if (!batch) {
            conversions.push_back(convert(definition.name, id, *definition.default_value, false));
        } else {
            std::vector<nd::array> repeated(batch_rows, *definition.default_value);
            conversions.push_back(convert(definition.name, id, nd::make_dynamic_array(std::move(repeated)), true));
        }
    }
    return async::combine_all(std::move(conversions));
}

async::promise<void> data_container::append_row(const row_values& row) {
    auto self = std::static_pointer_cast<data_container>(heimdall::dataset::shared_from_this());
    return convert_append_(row, false, 1).then([self](std::vector<std::pair<std::uint32_t, nd::array>> converted) {
        self->open_block_();
        const auto& last = self->row_ids.segments().back();
        const std::uint32_t end = last.ranges.empty()
                                      ? 0
                                      : static_cast<std::uint32_t>(last.ranges.rbegin()->first + last.ranges.rbegin()->second);
        self->row_ids.insert_range(end, end + 1);
        for (auto& [id, value] : converted) {
            auto& target = self->writable_(id);
            target.fix_embedding_size(value);
            target.append_value(std::move(value));
        }
    });
}

async::promise<void> data_container::append_rows(const row_values& rows) {
    std::uint64_t count = 0;
    if (!rows.empty()) {
        const auto& [first_name, first_value] = *rows.begin();
        count = rows_of(first_value);
        for (const auto& [name, value] : rows) {
            if (const auto length = rows_of(value); length != count) {
                throw uneven_columns_exception(first_name, name, count, length);
            }
        }
    } else if (const auto& definitions = current_schema->view()->columns; !definitions.empty()) {
        if (!definitions.front().default_value) {
            throw column_missing_append_value_exception(definitions.front().name);
        }
        count = rows_of(*definitions.front().default_value);
    }
    auto self = std::static_pointer_cast<data_container>(heimdall::dataset::shared_from_this());
    return convert_append_(rows, true, count)
        .then([self, count](std::vector<std::pair<std::uint32_t, nd::array>> converted) {
            if (count == 0) {
                return;
            }
            self->open_block_();
            const auto& last = self->row_ids.segments().back();
            const std::uint32_t end =
                last.ranges.empty() ? 0
                                    : static_cast<std::uint32_t>(last.ranges.rbegin()->first + last.ranges.rbegin()->second);
            self->row_ids.insert_range(end, end + static_cast<std::uint32_t>(count));
            for (auto& [id, batch] : converted) {
                self->writable_(id).append_batch(batch);
            }
        });
}

// ---- updates ----

async::promise<void> data_container::set_value(std::int64_t row, std::string column, nd::array value) {
    const auto id = column_id(column);
    auto& target = writable_(id);
    try {
        return target.set_value(row, value);
    } catch (const base::exception& error) {
        throw invalid_column_value_exception(column, error.what());
    }
}

async::promise<void> data_container::set_values(std::int64_t begin, std::int64_t end, std::string column,
                                                nd::array values) {
    const auto length = values.is_null() ? 0 : static_cast<std::uint64_t>(values.size());
    if (end - begin != static_cast<std::int64_t>(length)) {
        throw uneven_update_exception(column, begin, end, length);
    }
    std::vector<async::promise<void>> cells;
    for (std::int64_t i = 0; i < end - begin; ++i) {
        cells.push_back(set_value(begin + i, column, values[i]));
    }
    return async::combine_all(std::move(cells));
}

// ---- schema and index requests ----

void data_container::add_column(std::string name, velari_core::type type, std::optional<nd::array> default_value) {
    for (const auto& definition : current_schema->view()->columns) {
        if (definition.name == name) {
            throw column_already_exists(name);
        }
    }
    if (default_value) {
        try {
            nd::validate_type(type.data_type(), *default_value);
        } catch (const nd::exception& error) {
            throw invalid_column_value_exception(name, error.what());
        }
    }
    // Column ids are random; a taken one would merge two columns' data, so draw again.
    std::uniform_int_distribution<std::uint32_t> draw;
    std::uint32_t id = draw(base::random_engine());
    while (columns.contains(id)) {
        id = draw(base::random_engine());
    }
    auto op = std::make_unique<impl::create_column_op>(std::move(type), id, std::move(name), std::move(default_value));
    op->accept(*this);
    pending_operations.push_back(std::move(op));
}

void data_container::drop_column(std::uint32_t column_id) {
    const auto it = columns.find(column_id);
    if (it == columns.end()) {
        throw heimdall::column_does_not_exist(static_cast<std::int32_t>(column_id));
    }
    async::detach(flush_pending_columns(*std::get<std::shared_ptr<velari::column>>(it->second)));
    if (columns.size() == 1) {
        deleted_rows = {};
        pending_operations.clear();
        retained_operations_.clear();
        uncommitted_blocks_.clear();
        row_ids = impl::row_id_map{};
    }
    auto op = std::make_unique<impl::drop_column_op>(column_id);
    op->accept(*this);
    pending_operations.push_back(std::move(op));
}

void data_container::rename_column(std::uint32_t column_id, std::string name) {
    auto op = std::make_unique<impl::rename_column_op>(column_id, std::move(name));
    op->accept(*this);
    pending_operations.push_back(std::move(op));
}

void data_container::set_column_metadata(std::uint32_t column_id, std::string key, qen::json value) {
    auto data = qen::json::object();
    data[key] = std::move(value);
    auto op = std::make_unique<impl::set_column_metadata_op>(column_id, std::move(data));
    op->accept(*this);
    pending_operations.push_back(std::move(op));
}

int data_container::create_index(std::uint32_t column_id, const velari_core::index_type& type) {
    if (type == velari_core::index_type{}) {
        return 0;
    }
    const auto view = column_view_of(column_id);
    if (!view) {
        throw heimdall::column_does_not_exist(static_cast<std::int32_t>(column_id));
    }
    if (const auto holder = view->index_holder()) {
        const auto types = holder->index_types();
        if (std::find(types.begin(), types.end(), type) != types.end()) {
            throw index_already_exists(type.name(), view->name());
        }
    }
    auto op = std::make_unique<impl::create_index_op>(column_id, type);
    op->accept(*this);
    pending_operations.push_back(std::move(op));
    return 0;
}

void data_container::drop_index(std::uint32_t column_id, const velari_core::index_type& type) {
    const auto view = column_view_of(column_id);
    if (!view) {
        throw heimdall::column_does_not_exist(static_cast<std::int32_t>(column_id));
    }
    const auto holder = view->index_holder();
    if (!holder) {
        return;
    }
    const auto types = holder->index_types();
    if (std::find(types.begin(), types.end(), type) == types.end()) {
        return;
    }
    auto op = std::make_unique<impl::drop_index_op>(column_id, type);
    op->accept(*this);
    pending_operations.push_back(std::move(op));
}

// ---- deletions ----

void data_container::delete_rows_(std::vector<std::int64_t> rows) {
    // The positions name the rows as they were before the call: take every row id first.
    impl::column_ranges ids;
    for (const auto position : rows) {
        ids.insert(row_ids.iterator_at(static_cast<std::uint64_t>(position)).row_id());
    }
    for (const auto& [id, entry] : columns) {
        const auto& target = std::get<std::shared_ptr<velari::column>>(entry);
        for (const auto& [first, count] : ids.ranges()) {
            for (std::uint64_t row_id = first; row_id < first + count; ++row_id) {
                target->erase_update(row_id);
            }
        }
    }
    // A deleted row of the block being written closes that block first: every column writes it
    // out, and the next commit records it like the blocks of a failed commit. The row is then
    // deleted like a committed one, so that no row id is ever handed out twice and no column has
    // to rewrite a file it already wrote.
    if (const auto current = row_ids.current_block_id(); current != 0) {
        const bool touches_current = std::any_of(ids.ranges().begin(), ids.ranges().end(), [&](const auto& range) {
            const auto last = range.first + range.second - 1;
            return static_cast<std::uint32_t>(range.first >> 32) <= current &&
                   static_cast<std::uint32_t>(last >> 32) >= current;
        });
        if (touches_current) {
            for (const auto& [id, entry] : columns) {
                std::get<std::shared_ptr<velari::column>>(entry)->flush_appends(true);
            }
            row_ids.seal_current_block();
            uncommitted_blocks_.push_back(current);
            for (const auto& [id, entry] : columns) {
                std::get<std::shared_ptr<velari::column>>(entry)->seal_open_block();
            }
        }
    }
    for (const auto& [first, count] : ids.ranges()) {
        deleted_rows.insert(first, first + count);
    }
    row_ids.erase_all(ids);
}

bool data_container::has_uncommitted_changes() const {
    if (!pending_operations.empty() || deleted_rows.size() != 0 || row_ids.current_block_id() != 0 ||
        !uncommitted_blocks_.empty() || !retained_operations_.empty()) {
        return true;
    }
    return std::any_of(columns.begin(), columns.end(), [](const auto& entry) {
        return std::get<std::shared_ptr<velari::column>>(entry.second)->has_uncommitted_data();
    });
}

void data_container::refresh() {
    if (has_uncommitted_changes()) {
        return;
    }
    clear_and_replay();
}

async::promise<void> data_container::flush_pending_columns(velari::column& column) {
    return column.wait_pending_writes();
}

}  // namespace velari
