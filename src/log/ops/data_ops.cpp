#include "log/ops/data_ops.hpp"

#include "log/ops/json_read.hpp"
#include "runtime/qen/exception.hpp"

namespace velari::impl {

#define VELARI_DATA_OPERATION(cls, text, visit)           \
    const std::string& cls::name() const {               \
        static const std::string op_name = (text);       \
        return op_name;                                  \
    }                                                    \
    void cls::accept(operation_applier& applier) const { \
        applier.visit(*this);                            \
    }

VELARI_DATA_OPERATION(rename_column_op, "renameColumn", visit_rename_column)
VELARI_DATA_OPERATION(drop_column_op, "dropColumn", visit_drop_column)
VELARI_DATA_OPERATION(set_column_metadata_op, "setColumnMetadata", visit_set_column_metadata)
VELARI_DATA_OPERATION(delete_rows_op, "deleteRows", visit_delete_rows)
VELARI_DATA_OPERATION(set_creds_key_op, "addCredsKey", visit_set_creds_key)
VELARI_DATA_OPERATION(resize_embedding_op, "resizeEmbedding", visit_resize_embedding)
VELARI_DATA_OPERATION(create_index_op, "createIndex", visit_create_index)
VELARI_DATA_OPERATION(drop_index_op, "dropIndex", visit_drop_index)

#undef VELARI_DATA_OPERATION

namespace {

std::uint32_t id_member(const qen::const_json& value, std::string_view key) {
    return static_cast<std::uint32_t>(uint_member(value, key));
}

velari_core::index_type index_type_member(const qen::const_json& value) {
    return velari_core::index_type::from_json(member(value, "indexType"));
}

// {"columnId","indexType"} of the index operations.
void write_index_fields(qen::json_ref fields, std::uint32_t column_id, const velari_core::index_type& index_type) {
    fields["columnId"] = qen::json(unsigned{column_id});
    fields["indexType"] = index_type.to_json();
}

}  // namespace

qen::json row_ids_to_json(const column_ranges& row_ids) {
    qen::json written = qen::json::array();
    for (const auto& [first, length] : row_ids.ranges()) {
        if (length == 1) {
            written.push_back(qen::json(static_cast<unsigned long long>(first)));
        } else {
            qen::json pair = qen::json::array();
            pair.push_back(qen::json(static_cast<unsigned long long>(first)));
            pair.push_back(qen::json(static_cast<unsigned long long>(length)));
            written.push_back(std::move(pair));
        }
    }
    return written;
}

column_ranges row_ids_from_json(const qen::const_json& value) {
    column_ranges row_ids;
    for (auto it = value.array_begin(); it != value.array_end(); ++it) {
        const auto element = *it;
        if (element.is_integer()) {
            row_ids.insert(element.as_uint64());
        } else if (element.is_array() && element.size() >= 2) {
            const auto first = element[0].as_uint64();
            row_ids.insert(first, first + element[1].as_uint64());
        } else {
            throw qen::exception("Index out of range");
        }
    }
    return row_ids;
}

std::unique_ptr<tavrel::operation> rename_column_op::read(const qen::const_json& value) {
    return std::make_unique<rename_column_op>(id_member(value, "id"), text_member(value, "name"));
}
void rename_column_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["id"] = qen::json(unsigned{id});
    fields["name"] = column_name;
}

std::unique_ptr<tavrel::operation> drop_column_op::read(const qen::const_json& value) {
    return std::make_unique<drop_column_op>(id_member(value, "id"));
}
void drop_column_op::to_json(qen::json& target) const { target[name()]["id"] = qen::json(unsigned{id}); }

std::unique_ptr<tavrel::operation> set_column_metadata_op::read(const qen::const_json& value) {
    return std::make_unique<set_column_metadata_op>(id_member(value, "id"),
                                                    qen::json::parse(member(value, "data").to_string()));
}
void set_column_metadata_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["id"] = qen::json(unsigned{id});
    fields["data"] = qen::json::object();
    for_each_metadata_member(data, [&](std::string_view key, const boost::json::value& member_value) {
        fields["data"][key] = qen::json(member_value);
    });
}

std::unique_ptr<tavrel::operation> delete_rows_op::read(const qen::const_json& value) {
    return std::make_unique<delete_rows_op>(row_ids_from_json(member(value, "rowIds")));
}
void delete_rows_op::to_json(qen::json& target) const { target[name()]["rowIds"] = row_ids_to_json(row_ids); }

std::unique_ptr<tavrel::operation> set_creds_key_op::read(const qen::const_json& value) {
    return std::make_unique<set_creds_key_op>(text_member(value, "creds_key"));
}
void set_creds_key_op::to_json(qen::json& target) const { target[name()]["creds_key"] = creds_key; }

std::unique_ptr<tavrel::operation> resize_embedding_op::read(const qen::const_json& value) {
    return std::make_unique<resize_embedding_op>(static_cast<std::int32_t>(int_member(value, "size")),
                                                 id_member(value, "columnId"));
}
void resize_embedding_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["columnId"] = qen::json(unsigned{column_id});
    fields["size"] = qen::json(int{size});
}

std::unique_ptr<tavrel::operation> create_index_op::read(const qen::const_json& value) {
    return std::make_unique<create_index_op>(id_member(value, "columnId"), index_type_member(value));
}
void create_index_op::to_json(qen::json& target) const { write_index_fields(target[name()], column_id, index_type); }
void create_index_op::accept_second(operation_applier& applier) const { applier.visit_create_index_second(*this); }

std::unique_ptr<tavrel::operation> drop_index_op::read(const qen::const_json& value) {
    return std::make_unique<drop_index_op>(id_member(value, "columnId"), index_type_member(value));
}
void drop_index_op::to_json(qen::json& target) const { write_index_fields(target[name()], column_id, index_type); }

}  // namespace velari::impl
