// What the operation tests share: writing an operation as its log line, reading a line back
// through the process-wide registry, and replaying lines onto a dataset.
#pragma once

#include "log/commit_content.hpp"
#include "log/ops/block_ops.hpp"
#include "log/ops/column_ops.hpp"
#include "log/ops/data_ops.hpp"
#include "log/ops/indexed_block_ops.hpp"
#include "log/errors.hpp"
#include "log/ops/dataset.hpp"
#include "log/ops/operations.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ops_test {

inline std::shared_ptr<tavrel::operation_registry> registry() {
    static std::once_flag once;
    std::call_once(once, [] { tavrel::operation_registry::build(); });
    return tavrel::operation_registry::instance();
}

inline std::string line_of(const tavrel::operation& op) {
    qen::json line = qen::json::object();
    op.to_json(line);
    return line.serialize();
}

inline std::vector<std::unique_ptr<tavrel::operation>> read_line(const std::string& line) {
    tavrel::commit_content_fields fields;
    tavrel::parse_commit_line(qen::const_json::parse(line), *registry(), fields);
    return std::move(fields.operations);
}

// The one operation of `line`, of class T.
template <typename T>
std::unique_ptr<T> read_one(const std::string& line) {
    auto ops = read_line(line);
    if (ops.size() != 1) {
        throw std::runtime_error("expected one operation in " + line);
    }
    auto* typed = dynamic_cast<T*>(ops.front().get());
    if (typed == nullptr) {
        throw std::runtime_error("wrong operation class for " + line);
    }
    ops.front().release();
    return std::unique_ptr<T>(typed);
}

// A commit record holding the operations of `lines`, stamped `time`.
inline std::shared_ptr<tavrel::commit> commit_of(const std::vector<std::string>& lines, std::int64_t time = 0) {
    auto record = std::make_shared<tavrel::commit>();
    record->time = time;
    for (const auto& line : lines) {
        for (auto& op : read_line(line)) {
            record->operations.push_back(std::move(op));
        }
    }
    return record;
}

struct fixed_owner final : velari::dataset_owner {
    explicit fixed_owner(bool can_write) : can_write(can_write) {}
    bool writable() const override { return can_write; }
    bool can_write;
};

inline std::shared_ptr<velari::dataset> make_dataset(bool writable = true) {
    return std::make_shared<velari::dataset>(std::make_shared<fixed_owner>(writable));
}

// Records the name of each visit with the visited operation's name.
class recording_applier final : public velari::impl::operation_applier {
public:
    std::vector<std::string> visits;

    void visit_add_block(const velari::impl::add_block_op& op) override { record("add_block", op); }
    void visit_add_clustered_block(const velari::impl::add_clustered_block_op& op) override {
        record("add_clustered_block", op);
    }
    void visit_add_inverted_block(const velari::impl::add_inverted_block_op& op) override {
        record("add_inverted_block", op);
    }
    void visit_add_matrix_block(const velari::impl::add_matrix_block_op& op) override { record("add_matrix_block", op); }
    void visit_create_column(const velari::impl::create_column_op&) override { visits.push_back("create_column"); }
    void visit_create_column_second(const velari::impl::create_column_op&) override {
        visits.push_back("create_column_second");
    }
    void visit_rename_column(const velari::impl::rename_column_op& op) override { record("rename_column", op); }
    void visit_drop_column(const velari::impl::drop_column_op& op) override { record("drop_column", op); }
    void visit_create_index(const velari::impl::create_index_op& op) override { record("create_index", op); }
    void visit_create_index_second(const velari::impl::create_index_op& op) override {
        record("create_index_second", op);
    }
    void visit_drop_index(const velari::impl::drop_index_op& op) override { record("drop_index", op); }
    void visit_delete_rows(const velari::impl::delete_rows_op& op) override { record("delete_rows", op); }
    void visit_resize_embedding(const velari::impl::resize_embedding_op& op) override { record("resize_embedding", op); }
    void visit_update_data(const velari::impl::update_data_op& op) override { record("update_data", op); }
    void visit_set_creds_key(const velari::impl::set_creds_key_op& op) override { record("set_creds_key", op); }
    void visit_set_column_metadata(const velari::impl::set_column_metadata_op& op) override {
        record("set_column_metadata", op);
    }

private:
    void record(const char* visit, const tavrel::operation& op) { visits.push_back(std::string(visit) + ":" + op.name()); }
};

}  // namespace ops_test
