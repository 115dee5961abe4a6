#include "log/ops/block_ops.hpp"
#include "log/ops/column_ops.hpp"
#include "log/ops/data_ops.hpp"
#include "log/ops/indexed_block_ops.hpp"
#include "log/ops/meta_ops.hpp"
#include "log/ops/tag_ops.hpp"

namespace tavrel {

void operation_registry::build() {
    using namespace velari::impl;
    auto made = std::make_shared<operation_registry>();
    made->add("setMinReader", &set_min_reader_op::read);
    made->add("setMinWriter", &set_min_writer_op::read);
    made->add("setId", &set_id_op::read);
    made->add("setName", &set_name_op::read);
    made->add("setDescription", &set_description_op::read);
    made->add("setCreatedTime", &set_created_time_op::read);
    made->add("setMetadata", &set_metadata_op::read);
    made->add("createBranch", &create_branch_op::read);
    made->add("renameBranch", &rename_branch_op::read);
    made->add("deleteBranch", &delete_branch_op::read);
    made->add("mergeBranch", &merge_branch_op::read);
    made->add("createTag", &create_tag_op::read);
    made->add("renameTag", &rename_tag_op::read);
    made->add("deleteTag", &delete_tag_op::read);
    made->add("createColumn", &create_column_op::read);
    made->add("renameColumn", &rename_column_op::read);
    made->add("dropColumn", &drop_column_op::read);
    made->add("setColumnMetadata", &set_column_metadata_op::read);
    made->add("deleteRows", &delete_rows_op::read);
    made->add("addBlock", &add_block_op::read);
    made->add("updateData", &update_data_op::read);
    made->add("addClusteredBlock", &add_clustered_block_op::read);
    made->add("addInvertedBlock", &add_inverted_block_op::read);
    made->add("addMatrixBlock", &add_matrix_block_op::read);
    made->add("addCredsKey", &set_creds_key_op::read);
    made->add("resizeEmbedding", &resize_embedding_op::read);
    made->add("createIndex", &create_index_op::read);
    made->add("dropIndex", &drop_index_op::read);
    replace_instance_(std::move(made));
}

}  // namespace tavrel
