// A column of a data container as its index holder sees it: name, id, type, rows and the
// container's row-id map and storage. Holds the container weakly; a column that is gone fails
// with heimdall::column_does_not_exist.
#pragma once

#include "index/holder/indexed_column.hpp"
#include "views/column_view.hpp"

#include <memory>

namespace velari::impl {

class data_container_base;

class container_column final : public indexed_column {
public:
    container_column(std::weak_ptr<data_container_base> container, std::uint32_t id)
        : container_(std::move(container)), id_(id) {}

    std::string name() const override;
    std::uint32_t column_id() const override { return id_; }
    velari_core::type column_type() const override;
    std::int64_t row_count() const override;
    const row_id_map& row_ids() const override;
    async::promise<nd::array> request_range(std::int64_t first, std::int64_t end, int priority) override;
    async::promise<nd::array> request_rows(const qen::index_mapping_t<long long>& rows, int priority) override;
    std::shared_ptr<storage::reader> storage_reader() const override;
    std::shared_ptr<storage::writer> storage_writer() const override;
    std::optional<qen::index_mapping_t<unsigned long long>> block_rows(
        const add_indexed_block_base::block_identity& block) const override;

private:
    std::shared_ptr<data_container_base> lock_() const;
    // The column's readable object: the writable column of a container, else the view.
    heimdall::column_view& readable_(data_container_base& container) const;

    std::weak_ptr<data_container_base> container_;
    std::uint32_t id_;
};

}  // namespace velari::impl
