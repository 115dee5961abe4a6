#include "dataset/container/data_container_view.hpp"

#include "dataset/column/column_view.hpp"
#include "log/handle_json.hpp"
#include "runtime/async/chain.hpp"
#include "views/exception.hpp"

#include <stdexcept>

namespace velari {

data_container_view::data_container_view(std::shared_ptr<velari::branch> branch_, std::optional<std::string> version_,
                                         std::shared_ptr<tavrel::tavrel> log_)
    : impl::data_container_base(std::move(branch_), std::move(log_), std::move(version_)) {
    current_schema = std::make_shared<velari::schema>(nullptr, std::make_shared<heimdall::schema_view>());
}

async::promise<std::shared_ptr<data_container_view>> data_container_view::create(
    std::shared_ptr<velari::branch> branch, std::optional<std::string> version, std::shared_ptr<tavrel::tavrel> log) {
    try {
        auto made = std::make_shared<data_container_view>(std::move(branch), std::move(version), std::move(log));
        return impl::open_view_at_snapshot(made).then([made] { return made; });
    } catch (...) {
        return async::make_error_promise<std::shared_ptr<data_container_view>>(std::current_exception());
    }
}

std::weak_ptr<impl::data_container_base> data_container_view::weak_base() {
    std::shared_ptr<impl::data_container_base> self =
        std::static_pointer_cast<data_container_view>(heimdall::dataset_view::shared_from_this());
    return self;
}

impl::data_container_base::column_entry data_container_view::make_column(std::uint32_t id,
                                                                         const velari_core::type& type) {
    auto view = std::make_shared<velari::column_view>(weak_base(), type, id);
    if (const auto index = impl::default_index_type(type)) {
        impl::make_index_holder(*index, view);
    }
    return view;
}

void data_container_view::refresh() {
    clear_and_replay();
}

std::shared_ptr<heimdall::schema_view> data_container_view::schema() const {
    return current_schema->view();
}

std::int64_t data_container_view::size() const {
    return row_count();
}

qen::json data_container_view::serialize() const {
    return tavrel::log_handle_to_json(*log, branch->id);
}

const qen::json& data_container_view::metadata() const {
    return impl::empty_metadata();
}

int data_container_view::columns_count() const {
    return static_cast<int>(current_schema->view()->columns.size());
}

heimdall::column_view& data_container_view::column(int position) {
    return column_at_(position);
}

const heimdall::column_view& data_container_view::column(int position) const {
    return column_at_(position);
}

velari::column_view& data_container_view::column_at_(int position) const {
    const auto& definitions = current_schema->view()->columns;
    if (position < 0 || static_cast<std::size_t>(position) >= definitions.size()) {
        throw std::out_of_range("vector");
    }
    const auto id = definitions[static_cast<std::size_t>(position)].id;
    const auto found = column_view_of(static_cast<std::uint32_t>(id));
    if (!found) {
        throw heimdall::column_does_not_exist(id);
    }
    return *found;
}

}  // namespace velari
