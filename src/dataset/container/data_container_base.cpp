#include "dataset/column/column.hpp"
#include "dataset/container/data_container.hpp"
#include "dataset/container/errors.hpp"
#include "dataset/container/indexed_column.hpp"
#include "log/ops/block_ops.hpp"
#include "log/ops/column_ops.hpp"
#include "log/ops/data_ops.hpp"
#include "log/ops/indexed_block_ops.hpp"
#include "runtime/async/bg_queue.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/system.hpp"
#include "service/backend/client.hpp"
#include "storage/errors.hpp"
#include "storage/hosted/link_provider.hpp"
#include "storage/hosted/links_factory.hpp"
#include "storage/provider.hpp"
#include "views/exception.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <stdexcept>
#include <tuple>

namespace velari::impl {

// ---- reader cache ----

std::shared_ptr<velari_core::datafile_reader> datafile_reader_cache::find(const std::string& path) {
    std::lock_guard guard(mutex_);
    const auto it = entries_.find(path);
    if (it == entries_.end()) {
        return nullptr;
    }
    recency_.splice(recency_.end(), recency_, it->second.recency);
    return it->second.reader;
}

std::shared_ptr<velari_core::datafile_reader> datafile_reader_cache::insert(
    const std::string& path, std::shared_ptr<velari_core::datafile_reader> reader) {
    std::lock_guard guard(mutex_);
    if (const auto it = entries_.find(path); it != entries_.end()) {
        recency_.splice(recency_.end(), recency_, it->second.recency);
        return it->second.reader;
    }
    const auto bytes = reader->estimated_size();
    recency_.push_back(path);
    entries_.emplace(path, entry{reader, std::prev(recency_.end()), bytes});
    used_ += bytes;
    evict_();
    return reader;
}

void datafile_reader_cache::evict_() {
    // Readers still in use (a load pending, or arrays handed out) stay; the newest entry too.
    auto it = recency_.begin();
    while (used_ > budget_ && it != recency_.end() && std::next(it) != recency_.end()) {
        const auto found = entries_.find(*it);
        if (found->second.reader->is_in_use()) {
            ++it;
            continue;
        }
        used_ -= found->second.bytes;
        entries_.erase(found);
        it = recency_.erase(it);
    }
}

void datafile_reader_cache::clear() {
    std::lock_guard guard(mutex_);
    entries_.clear();
    recency_.clear();
    used_ = 0;
}

std::uint64_t datafile_reader_cache::used() const {
    std::lock_guard guard(mutex_);
    return used_;
}

std::size_t datafile_reader_cache::size() const {
    std::lock_guard guard(mutex_);
    return entries_.size();
}

async::promise<std::shared_ptr<velari_core::datafile_reader>> open_datafile_reader_async(
    const std::shared_ptr<data_container_base>& container, std::shared_ptr<velari_core::datafile> file) {
    return async::run_on(
        *async::background_queue(),
        [container, file = std::move(file)]() -> std::shared_ptr<velari_core::datafile_reader> {
            const auto& path = file->header().path;
            if (auto cached = container->reader_cache.find(path)) {
                return cached;
            }
            auto made = velari_core::create_datafile_reader(file->format(), *file, container->storage_reader());
            return container->reader_cache.insert(path, std::move(made));
        },
        INT_MAX);
}

// ---- base ----

namespace {

std::uint64_t reader_cache_budget() {
    return std::max<std::uint64_t>(base::system_memory_free() / 10, 2000000000ULL);
}

std::shared_ptr<heimdall::schema_view> with_definitions(std::vector<heimdall::column_definition_view> columns) {
    auto view = std::make_shared<heimdall::schema_view>();
    view->columns = std::move(columns);
    return view;
}

}  // namespace

data_container_base::data_container_base(std::shared_ptr<velari::branch> branch_, std::shared_ptr<tavrel::tavrel> log_,
                                         std::optional<std::string> version_)
    : branch(std::move(branch_)),
      version(std::move(version_)),
      log(std::move(log_)),
      reader_cache(reader_cache_budget()),
      current_schema(std::make_shared<velari::schema>(nullptr, std::make_shared<heimdall::schema_view>())) {}

data_container_base::~data_container_base() = default;

async::promise<void> data_container_base::set_creds_key(std::string key, std::optional<std::string> token) {
    const auto reader = storage_reader();
    const auto params = reader->options();
    if (!params.contains("ds_name")) {
        throw invalid_creds_key_assignment(key, storage::redact_url(reader->url()));
    }
    const auto& org_id = params.at("org_id");
    if (!token) {
        const auto stored = params.find("token");
        token = stored != params.end() ? stored->second : backend::environment_token();
    }
    auto [result, producer] = async::make_pending_promise<void>();
    auto self = weak_base().lock();
    client::generate_links_factory(std::move(*token))(
        org_id, key,
        [self, key, producer = std::move(producer)](std::shared_ptr<storage::reader> links, std::exception_ptr error) {
            if (error) {
                producer.set_exception(error);
                return;
            }
            self->link_reader = std::move(links);
            self->stored_creds_key = key;
            producer.set_value();
        });
    return std::move(result);
}

heimdall::column_definition_view data_container_base::column_definition(std::uint32_t id) const {
    return heimdall::find_column_definition(current_schema->view()->columns, static_cast<std::int32_t>(id));
}

std::shared_ptr<velari::column_view> data_container_base::column_view_of(std::uint32_t id) const {
    const auto it = columns.find(id);
    if (it == columns.end()) {
        return nullptr;
    }
    return std::visit(
        [](const auto& held) -> std::shared_ptr<velari::column_view> {
            if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::shared_ptr<velari::column>>) {
                return held->view();
            } else {
                return held;
            }
        },
        it->second);
}

namespace {

std::shared_ptr<velari::column_view> existing_view(const data_container_base& container, std::uint32_t id) {
    auto view = container.column_view_of(id);
    if (!view) {
        throw heimdall::column_does_not_exist(static_cast<std::int32_t>(id));
    }
    return view;
}

}  // namespace

const qen::json& empty_metadata() {
    static const qen::json empty = qen::json::object();
    return empty;
}

void data_container_base::clear_and_replay() {
    for (const auto& [id, entry] : columns) {
        const auto view = column_view_of(id);
        if (const auto holder = view->index_holder()) {
            holder->clear();
        }
        view->clear_data();
    }
    replay();
}

std::shared_ptr<indexed_column> data_container_base::indexed_column_of(std::uint32_t id) {
    std::erase_if(indexed_columns_, [&](const auto& entry) { return entry.first != id && !columns.contains(entry.first); });
    auto& held = indexed_columns_[id];
    if (!held) {
        held = std::make_shared<container_column>(weak_base(), id);
    }
    return held;
}

std::shared_ptr<storage::writer> data_container_base::storage_writer() const {
    return log->files()->writer;
}

std::shared_ptr<storage::reader> data_container_base::storage_reader() const {
    return log->files()->reader;
}

void data_container_base::replay() {
    row_ids = row_id_map{};
    current_schema->set_view(std::make_shared<heimdall::schema_view>());
    if (!snapshot) {
        return;
    }
    for (const auto& record : snapshot->raw->effective) {
        for (const auto& op : record->operations) {
            if (const auto* data = dynamic_cast<const data_container_operation*>(op.get())) {
                data->accept(*this);
            }
        }
    }
}

void data_container_base::visit_add_block(const add_block_op& op) {
    if (!row_ids.contains_block(op.block_id)) {
        row_ids.add_block(op.block_id, static_cast<std::uint64_t>(op.row_count));
    }
    existing_view(*this, op.column_id)->add_block(op.block_id, 0, op.files);
}

namespace {

void attach_indexed_block(const data_container_base& container, const add_indexed_block_base& op) {
    attach_index_block(*existing_view(container, op.column_id), op);
}

}  // namespace

void data_container_base::visit_add_clustered_block(const add_clustered_block_op& op) { attach_indexed_block(*this, op); }
void data_container_base::visit_add_inverted_block(const add_inverted_block_op& op) { attach_indexed_block(*this, op); }
void data_container_base::visit_add_matrix_block(const add_matrix_block_op& op) { attach_indexed_block(*this, op); }

void data_container_base::visit_create_column(const create_column_op& op) {
    const auto& definitions = current_schema->view()->columns;
    const bool known = std::any_of(definitions.begin(), definitions.end(), [&](const auto& definition) {
        return static_cast<std::uint32_t>(definition.id) == op.id;
    });
    if (!known) {
        auto copy = definitions;
        copy.push_back(heimdall::column_definition_view{static_cast<std::int32_t>(op.id), op.column_name, op.type,
                                                        op.default_value});
        current_schema->set_view(with_definitions(std::move(copy)));
    }
    // Link columns read their samples through a link reader; one without credentials serves
    // until a credentials key is bound.
    if (op.type.is_link() && !stored_creds_key && !link_reader) {
        link_reader = std::make_shared<client::link_storage_provider>();
    }
    if (!columns.contains(op.id)) {
        columns.emplace(op.id, make_column(op.id, op.type));
    }
    existing_view(*this, op.id)->set_name(op.column_name);
}

void data_container_base::visit_create_column_second(const create_column_op& op) {
    current_schema->remove_column(op.id);
    columns.erase(op.id);
}

void data_container_base::visit_drop_column(const drop_column_op& op) {
    current_schema->remove_column(op.id);
    columns.erase(op.id);
}

void data_container_base::visit_rename_column(const rename_column_op& op) {
    auto copy = current_schema->view()->columns;
    heimdall::column_definition_view* found = nullptr;
    for (auto& definition : copy) {
        if (definition.name == op.column_name) {
            throw std::runtime_error("Column with name " + op.column_name + " already exists");
        }
        if (static_cast<std::uint32_t>(definition.id) == op.id) {
            found = &definition;
        }
    }
    if (found != nullptr) {
        found->name = op.column_name;
        current_schema->set_view(with_definitions(std::move(copy)));
    }
    existing_view(*this, op.id)->set_name(op.column_name);
}

void data_container_base::visit_create_index(const create_index_op& op) {
    const auto view = existing_view(*this, op.column_id);
    if (view->index_holder()) {
        return;
    }
    make_index_holder(op.index_type, view);
}

void data_container_base::visit_create_index_second(const create_index_op& op) {
    existing_view(*this, op.column_id)->set_index_holder(nullptr);
}

void data_container_base::visit_drop_index(const drop_index_op& op) {
    existing_view(*this, op.column_id)->set_index_holder(nullptr);
}

void data_container_base::visit_delete_rows(const delete_rows_op& op) {
    row_ids.erase_all(op.row_ids);
}

void data_container_base::visit_resize_embedding(const resize_embedding_op& op) {
    const auto view = existing_view(*this, op.column_id);
    view->set_embedding_size(op.size);
    auto copy = current_schema->view()->columns;
    for (auto& definition : copy) {
        if (static_cast<std::uint32_t>(definition.id) == op.column_id) {
            const auto& embedding = definition.type.as<velari_core::embedding_type>();
            definition.type =
                velari_core::type::embedding(op.size, embedding.data_type.element_dtype(), embedding.index);
        }
    }
    current_schema->set_view(with_definitions(std::move(copy)));
}

void data_container_base::visit_update_data(const update_data_op& op) {
    const auto view = existing_view(*this, op.column_id);
    std::uint32_t position = 0;
    for (const auto& [first, count] : op.row_ids.ranges()) {
        for (std::uint64_t i = 0; i < count; ++i) {
            view->set_updated_row(first + i, op.datafile, position++);
        }
    }
    view->add_updated_bytes(op.datafile.header().bytes);
}

void data_container_base::visit_set_creds_key(const set_creds_key_op& op) {
    stored_creds_key = op.creds_key;
}

void data_container_base::visit_set_column_metadata(const set_column_metadata_op& op) {
    const auto view = existing_view(*this, op.id);
    auto& metadata = view->mutable_metadata();
    if (op.data.is_object()) {
        for (const auto& key : op.data.keys()) {
            metadata[key] = op.data.get(key);
        }
    } else if (op.data.is_array()) {
        for (std::size_t i = 0; i < op.data.size(); ++i) {
            metadata[""] = op.data.at(i);
        }
    }
}

// ---- legacy commits ----

namespace {

std::tuple<int, int, int> parse_release(std::string_view release) {
    int parts[3] = {0, 0, 0};
    for (int& part : parts) {
        const auto dot = release.find('.');
        const auto text = release.substr(0, dot);
        std::from_chars(text.data(), text.data() + text.size(), part);
        if (dot == std::string_view::npos) {
            break;
        }
        release.remove_prefix(dot + 1);
    }
    return {parts[0], parts[1], parts[2]};
}

template <class T>
bool is_a(const std::unique_ptr<tavrel::operation>& op) {
    return dynamic_cast<const T*>(op.get()) != nullptr;
}

// Stably move the operations of [first, last) that `match` accepts to the end of the range; the
// position where they begin.
template <class It, class Match>
It move_to_end(It first, It last, Match match) {
    return std::stable_partition(first, last, [&](const auto& op) { return !match(op); });
}

}  // namespace

void reorder_legacy_operations(const std::vector<std::shared_ptr<tavrel::commit>>& commits) {
    for (const auto& record : commits) {
        if (parse_release(record->release) >= std::tuple{4, 2, 2}) {
            continue;
        }
        auto& ops = record->operations;
        std::erase_if(ops, [](const auto& op) {
            const auto* block = dynamic_cast<const add_block_op*>(op.get());
            return block != nullptr && block->files.empty();
        });
        auto end = move_to_end(ops.begin(), ops.end(), is_a<add_indexed_block_op>);
        end = move_to_end(ops.begin(), end, is_a<delete_rows_op>);
        end = move_to_end(ops.begin(), end, is_a<update_data_op>);
        move_to_end(ops.begin(), end, is_a<add_block_op>);
    }
}

// ---- opening at a snapshot ----

namespace {

bool is_commit_id(const std::string& id) {
    return id.size() == 19 && (id[10] == 'c' || id[10] == 'm' || id[10] == 'o');
}

}  // namespace

async::promise<void> open_view_at_snapshot(std::shared_ptr<data_container_base> container) {
    auto& log = container->log;
    return log->snapshot(container->branch, container->version)
        .then([container](std::shared_ptr<tavrel::snapshot> latest) {
            const bool accept = !container->snapshot ||
                                (is_commit_id(latest->raw->version) &&
                                 (!is_commit_id(container->snapshot->raw->version) ||
                                  latest->raw->version >= container->snapshot->raw->version));
            if (accept) {
                container->snapshot = std::move(latest);
                reorder_legacy_operations(container->snapshot->raw->effective);
            }
            container->refresh();
            if (container->stored_creds_key) {
                return container->data_container_base::set_creds_key(*container->stored_creds_key);
            }
            return async::make_fulfilled_promise();
        });
}

}  // namespace velari::impl
