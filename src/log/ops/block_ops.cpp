#include "log/ops/block_ops.hpp"

#include "log/ops/data_ops.hpp"
#include "log/ops/json_read.hpp"

namespace velari::impl {

namespace {

void check_datafile_path(std::string_view path) {
    const auto refuse = [&] { throw invalid_datafile_path_exception(path); };
    if (!path.empty() && path.front() == '/') {
        refuse();
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") {
            refuse();
        }
        start = end + 1;
    }
    for (const char c : path) {
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            refuse();
        }
    }
}

}  // namespace

qen::json datafile_to_json(const velari_core::datafile& file) { return file.to_json(); }

velari_core::datafile datafile_from_json(const qen::const_json& value) {
    auto file = velari_core::datafile::from_json(value);
    check_datafile_path(file.header().path);
    return file;
}

const std::string& add_block_op::name() const {
    static const std::string op_name = "addBlock";
    return op_name;
}
void add_block_op::accept(operation_applier& applier) const { applier.visit_add_block(*this); }

std::unique_ptr<tavrel::operation> add_block_op::read(const qen::const_json& value) {
    std::vector<velari_core::datafile> files;
    std::int64_t rows = 0;
    const auto listed = member(value, "files");
    for (auto it = listed.array_begin(); it != listed.array_end(); ++it) {
        files.push_back(datafile_from_json(*it));
        rows += files.back().size();
    }
    return std::make_unique<add_block_op>(std::move(files), static_cast<std::uint32_t>(uint_member(value, "columnId")),
                                          static_cast<std::uint32_t>(uint_member(value, "blockId")), rows);
}

void add_block_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["files"] = qen::json::array();
    for (const auto& file : files) {
        fields["files"].push_back(datafile_to_json(file));
    }
    fields["columnId"] = qen::json(unsigned{column_id});
    fields["blockId"] = qen::json(unsigned{block_id});
}

const std::string update_data_op::op_name = "updateData";

const std::string& update_data_op::name() const { return op_name; }
void update_data_op::accept(operation_applier& applier) const { applier.visit_update_data(*this); }

std::unique_ptr<tavrel::operation> update_data_op::read(const qen::const_json& value) {
    const bool flat = value.is_object() && value.contains("format");
    auto file = datafile_from_json(flat ? value : member(value, "datafile"));
    return std::make_unique<update_data_op>(std::move(file), row_ids_from_json(member(value, "rowIds")),
                                            static_cast<std::uint32_t>(uint_member(value, "columnId")));
}

void update_data_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["datafile"] = datafile_to_json(datafile);
    fields["rowIds"] = row_ids_to_json(row_ids);
    fields["columnId"] = qen::json(unsigned{column_id});
}

}  // namespace velari::impl
