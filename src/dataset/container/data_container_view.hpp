// The read-only form of a data container: the columns, schema and rows of one branch exactly as
// one snapshot of the log describes them (the branch head, or a chosen version). Built by the
// container's replay; records nothing pending and hands out read-only column views only. It stays
// at its snapshot while the branch moves on.
#pragma once

#include "dataset/container/data_container.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velari {

class data_container_view final : public impl::data_container_base, public heimdall::dataset_view {
public:
    data_container_view(std::shared_ptr<velari::branch> branch, std::optional<std::string> version,
                        std::shared_ptr<tavrel::tavrel> log);

    // A view of the branch at `version` (none: the branch head), complete once the snapshot has
    // been loaded and replayed; a failure of either fails the promise and hands out no view.
    static async::promise<std::shared_ptr<data_container_view>> create(std::shared_ptr<velari::branch> branch,
                                                                       std::optional<std::string> version,
                                                                       std::shared_ptr<tavrel::tavrel> log);

    impl::data_container_base::column_entry make_column(std::uint32_t id, const velari_core::type& type) override;
    void refresh() override;
    std::weak_ptr<impl::data_container_base> weak_base() override;

    // heimdall::dataset_view
    std::shared_ptr<heimdall::schema_view> schema() const override;
    std::int64_t size() const override;
    // The dataset handle: the location and the branch id; the version is not part of it.
    qen::json serialize() const override;
    // Always one empty object: the dataset's metadata belongs to the dataset view.
    const qen::json& metadata() const override;
    int columns_count() const override;
    // The column at a schema position: std::out_of_range "vector" outside the schema.
    heimdall::column_view& column(int position) override;
    const heimdall::column_view& column(int position) const override;

private:
    velari::column_view& column_at_(int position) const;
};

}  // namespace velari
