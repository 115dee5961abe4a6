// Fetching the data that folded add-block and update-data operations point to: every read is
// started while the operations are visited, so that all files of a compaction load at once.
#include "dataset/container/compaction.hpp"
#include "log/ops/block_ops.hpp"
#include "nd/stack/vstack.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"

namespace velari::impl {

async::promise<nd::array> read_datafile_array(const std::shared_ptr<data_container_base>& container,
                                              std::shared_ptr<velari_core::datafile> file) {
    return open_datafile_reader_async(container, std::move(file))
        .then([](std::shared_ptr<velari_core::datafile_reader> reader) { return reader->request_all(); });
}

namespace {

// Visits the folded operations; only add-block and update-data start reads.
class operation_data_downloader final : public operation_applier {
public:
    explicit operation_data_downloader(std::shared_ptr<data_container> container_) : container(std::move(container_)) {}

    void visit_add_block(const add_block_op& op) override {
        std::vector<async::promise<nd::array>> files;
        files.reserve(op.files.size());
        for (const auto& record : op.files) {
            files.push_back(read_datafile_array(container, std::make_shared<velari_core::datafile>(record)));
        }
        block_arrays.push_back(async::combine_all(std::move(files)).then([](std::vector<nd::array> arrays) {
            return arrays.size() == 1 ? std::move(arrays.front()) : nd::vstack(std::move(arrays));
        }));
    }
    void visit_update_data(const update_data_op& op) override {
        update_arrays.push_back(read_datafile_array(container, std::make_shared<velari_core::datafile>(op.datafile)));
    }
    void visit_add_clustered_block(const add_clustered_block_op&) override {}
    void visit_add_inverted_block(const add_inverted_block_op&) override {}
    void visit_add_matrix_block(const add_matrix_block_op&) override {}
    void visit_create_column(const create_column_op&) override {}
    void visit_create_column_second(const create_column_op&) override {}
    void visit_rename_column(const rename_column_op&) override {}
    void visit_drop_column(const drop_column_op&) override {}
    void visit_create_index(const create_index_op&) override {}
    void visit_create_index_second(const create_index_op&) override {}
    void visit_drop_index(const drop_index_op&) override {}
    void visit_delete_rows(const delete_rows_op&) override {}
    void visit_resize_embedding(const resize_embedding_op&) override {}
    void visit_set_creds_key(const set_creds_key_op&) override {}
    void visit_set_column_metadata(const set_column_metadata_op&) override {}

    std::shared_ptr<data_container> container;
    std::vector<async::promise<nd::array>> block_arrays;
    std::vector<async::promise<nd::array>> update_arrays;
};

}  // namespace

async::promise<operation_data> download_operation_data(const std::shared_ptr<data_container>& container,
                                                       const std::vector<const data_container_operation*>& operations) {
    operation_data_downloader downloader(container);
    for (const auto* op : operations) {
        op->accept(downloader);
    }
    return async::combine(async::combine_all(std::move(downloader.block_arrays)),
                          async::combine_all(std::move(downloader.update_arrays)));
}

}  // namespace velari::impl
