// The two families of log operations: meta operations, replayed onto the dataset object, and
// data-container operations, replayed by the data container's appliers through double dispatch.
#pragma once

#include "log/operation.hpp"
#include "log/records.hpp"

namespace velari {

class dataset;

namespace impl {

class add_block_op;
class add_clustered_block_op;
class add_inverted_block_op;
class add_matrix_block_op;
class create_column_op;
class rename_column_op;
class drop_column_op;
class create_index_op;
class drop_index_op;
class delete_rows_op;
class resize_embedding_op;
class update_data_op;
class set_creds_key_op;
class set_column_metadata_op;

class meta_operation : public tavrel::operation {
public:
    // Change the dataset as the operation says; `commit` holds the operation.
    virtual void apply(dataset& target, const tavrel::commit& commit) const = 0;
};

// The visitor the data container, its compactor and its data downloader implement.
class operation_applier {
public:
    virtual ~operation_applier() = default;
    virtual void visit_add_block(const add_block_op& op) = 0;
    virtual void visit_add_clustered_block(const add_clustered_block_op& op) = 0;
    virtual void visit_add_inverted_block(const add_inverted_block_op& op) = 0;
    virtual void visit_add_matrix_block(const add_matrix_block_op& op) = 0;
    virtual void visit_create_column(const create_column_op& op) = 0;
    // Undo of visit_create_column: remove the column from the schema.
    virtual void visit_create_column_second(const create_column_op& op) = 0;
    virtual void visit_rename_column(const rename_column_op& op) = 0;
    virtual void visit_drop_column(const drop_column_op& op) = 0;
    virtual void visit_create_index(const create_index_op& op) = 0;
    // Undo of visit_create_index: drop the column's index holder.
    virtual void visit_create_index_second(const create_index_op& op) = 0;
    virtual void visit_drop_index(const drop_index_op& op) = 0;
    virtual void visit_delete_rows(const delete_rows_op& op) = 0;
    virtual void visit_resize_embedding(const resize_embedding_op& op) = 0;
    virtual void visit_update_data(const update_data_op& op) = 0;
    virtual void visit_set_creds_key(const set_creds_key_op& op) = 0;
    virtual void visit_set_column_metadata(const set_column_metadata_op& op) = 0;
};

class data_container_operation : public tavrel::operation {
public:
    // Call the applier's visit of this operation's kind.
    virtual void accept(operation_applier& applier) const = 0;
    // Take back on the applier what accept did; callers run it over pending operations from the
    // last to the first. Nothing for most kinds.
    virtual void accept_second(operation_applier& applier) const;
};

class add_indexed_block_op : public data_container_operation {};

}  // namespace impl
}  // namespace velari
