#include "dataset/container/indexed_column.hpp"

#include "dataset/column/column.hpp"
#include "dataset/container/data_container.hpp"
#include "views/exception.hpp"

namespace velari::impl {

std::shared_ptr<data_container_base> container_column::lock_() const {
    auto locked = container_.lock();
    if (!locked || !locked->columns.contains(id_)) {
        throw heimdall::column_does_not_exist(static_cast<std::int32_t>(id_));
    }
    return locked;
}

heimdall::column_view& container_column::readable_(data_container_base& container) const {
    return std::visit([](const auto& held) -> heimdall::column_view& { return *held; }, container.columns.at(id_));
}

std::string container_column::name() const {
    return lock_()->column_view_of(id_)->name();
}

velari_core::type container_column::column_type() const {
    return lock_()->column_view_of(id_)->type();
}

std::int64_t container_column::row_count() const {
    return lock_()->row_count();
}

const row_id_map& container_column::row_ids() const {
    return lock_()->row_ids;
}

async::promise<nd::array> container_column::request_range(std::int64_t first, std::int64_t end, int priority) {
    const auto container = lock_();
    heimdall::fetch_options options;
    options.priority = priority;
    return readable_(*container).request_range(first, end, options);
}

async::promise<nd::array> container_column::request_rows(const qen::index_mapping_t<long long>& rows, int priority) {
    const auto container = lock_();
    heimdall::fetch_options options;
    options.priority = priority;
    return heimdall::column_view::request(readable_(*container), rows, options);
}

std::shared_ptr<storage::reader> container_column::storage_reader() const {
    return lock_()->storage_reader();
}

std::shared_ptr<storage::writer> container_column::storage_writer() const {
    return lock_()->storage_writer();
}

std::optional<qen::index_mapping_t<unsigned long long>> container_column::block_rows(
    const add_indexed_block_base::block_identity& block) const {
    return resolve_block_rows(lock_()->row_ids, block);
}

}  // namespace velari::impl
