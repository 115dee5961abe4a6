// Data-container operations on columns, rows, credentials, embedding sizes and indexes. The data
// container replays them through its appliers (`accept`).
#pragma once

#include "format/types/index_type.hpp"
#include "log/ops/column_ranges.hpp"
#include "log/ops/operations.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace velari::impl {

#define VELARI_DATA_OPERATION_MEMBERS                                      \
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value); \
    void to_json(qen::json& target) const override;                       \
    const std::string& name() const override;                             \
    void accept(operation_applier& applier) const override;

// {"renameColumn":{"id","name"}}
class rename_column_op final : public data_container_operation {
public:
    rename_column_op(std::uint32_t id, std::string name) : id(id), column_name(std::move(name)) {}
    VELARI_DATA_OPERATION_MEMBERS
    std::uint32_t id;
    std::string column_name;
};

// {"dropColumn":{"id"}}
class drop_column_op final : public data_container_operation {
public:
    explicit drop_column_op(std::uint32_t id) : id(id) {}
    VELARI_DATA_OPERATION_MEMBERS
    std::uint32_t id;
};

// {"setColumnMetadata":{"id","data"}}: each member of data sets one metadata key of the column;
// an array sets the empty key to each element in turn, other kinds set nothing.
class set_column_metadata_op final : public data_container_operation {
public:
    set_column_metadata_op(std::uint32_t id, qen::json data) : id(id), data(std::move(data)) {}
    VELARI_DATA_OPERATION_MEMBERS
    std::uint32_t id;
    qen::json data;
};

// {"deleteRows":{"rowIds"}}: a row id, or [first, length] for a longer range.
class delete_rows_op final : public data_container_operation {
public:
    explicit delete_rows_op(column_ranges row_ids) : row_ids(std::move(row_ids)) {}
    VELARI_DATA_OPERATION_MEMBERS
    column_ranges row_ids;
};

// {"addCredsKey":{"creds_key"}}
class set_creds_key_op final : public data_container_operation {
public:
    explicit set_creds_key_op(std::string creds_key) : creds_key(std::move(creds_key)) {}
    VELARI_DATA_OPERATION_MEMBERS
    std::string creds_key;
};

// {"resizeEmbedding":{"columnId","size"}}
class resize_embedding_op final : public data_container_operation {
public:
    resize_embedding_op(std::int32_t size, std::uint32_t column_id) : size(size), column_id(column_id) {}
    VELARI_DATA_OPERATION_MEMBERS
    std::int32_t size;
    std::uint32_t column_id;
};

// {"createIndex":{"columnId","indexType"}}; taken back by dropping the column's index holder.
class create_index_op final : public data_container_operation {
public:
    create_index_op(std::uint32_t column_id, velari_core::index_type index_type)
        : column_id(column_id), index_type(index_type) {}
    VELARI_DATA_OPERATION_MEMBERS
    void accept_second(operation_applier& applier) const override;
    std::uint32_t column_id;
    velari_core::index_type index_type;
};

// {"dropIndex":{"columnId","indexType"}}
class drop_index_op final : public data_container_operation {
public:
    drop_index_op(std::uint32_t column_id, velari_core::index_type index_type)
        : column_id(column_id), index_type(index_type) {}
    VELARI_DATA_OPERATION_MEMBERS
    std::uint32_t column_id;
    velari_core::index_type index_type;
};

#undef VELARI_DATA_OPERATION_MEMBERS

// The "rowIds" array of a row-id set, and back; qen::exception "Index out of range" for an
// element that is neither a row id nor [first, length].
qen::json row_ids_to_json(const column_ranges& row_ids);
column_ranges row_ids_from_json(const qen::const_json& value);

}  // namespace velari::impl
