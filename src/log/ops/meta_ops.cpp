#include "log/ops/meta_ops.hpp"

#include "log/ops/dataset.hpp"
#include "log/ops/json_read.hpp"
#include "runtime/base/time.hpp"

namespace velari::impl {


#define VELARI_OP_NAME(cls, text)                  \
    const std::string& cls::name() const {         \
        static const std::string op_name = (text); \
        return op_name;                            \
    }

VELARI_OP_NAME(set_id_op, "setId")
VELARI_OP_NAME(set_name_op, "setName")
VELARI_OP_NAME(set_description_op, "setDescription")
VELARI_OP_NAME(set_created_time_op, "setCreatedTime")
VELARI_OP_NAME(set_min_reader_op, "setMinReader")
VELARI_OP_NAME(set_min_writer_op, "setMinWriter")
VELARI_OP_NAME(set_metadata_op, "setMetadata")
VELARI_OP_NAME(create_branch_op, "createBranch")
VELARI_OP_NAME(rename_branch_op, "renameBranch")
VELARI_OP_NAME(delete_branch_op, "deleteBranch")
VELARI_OP_NAME(merge_branch_op, "mergeBranch")

#undef VELARI_OP_NAME

std::unique_ptr<tavrel::operation> set_id_op::read(const qen::const_json& value) {
    return std::make_unique<set_id_op>(text_member(value, "id"));
}
void set_id_op::to_json(qen::json& target) const { target[name()]["id"] = id; }
void set_id_op::apply(dataset& target, const tavrel::commit&) const { target.id = id; }

std::unique_ptr<tavrel::operation> set_name_op::read(const qen::const_json& value) {
    return std::make_unique<set_name_op>(text_member(value, "name"));
}
void set_name_op::to_json(qen::json& target) const { target[name()]["name"] = value; }
void set_name_op::apply(dataset& target, const tavrel::commit&) const { target.name = value; }

std::unique_ptr<tavrel::operation> set_description_op::read(const qen::const_json& value) {
    return std::make_unique<set_description_op>(text_member(value, "description"));
}
void set_description_op::to_json(qen::json& target) const { target[name()]["description"] = description; }
void set_description_op::apply(dataset& target, const tavrel::commit&) const { target.description = description; }

std::unique_ptr<tavrel::operation> set_created_time_op::read(const qen::const_json& value) {
    return std::make_unique<set_created_time_op>(base::saturating_multiply(int_member(value, "createdTime"), 1000));
}
void set_created_time_op::to_json(qen::json& target) const {
    target[name()]["createdTime"] = qen::json(static_cast<long long>(created_time / 1000));
}
void set_created_time_op::apply(dataset& target, const tavrel::commit&) const { target.created_time = created_time; }

std::unique_ptr<tavrel::operation> set_min_reader_op::read(const qen::const_json& value) {
    return std::make_unique<set_min_reader_op>(static_cast<std::uint16_t>(uint_member(value, "minReader")));
}
void set_min_reader_op::to_json(qen::json& target) const { target[name()]["minReader"] = qen::json(unsigned{version}); }
void set_min_reader_op::apply(dataset& target, const tavrel::commit&) const { target.min_reader = version; }

std::unique_ptr<tavrel::operation> set_min_writer_op::read(const qen::const_json& value) {
    return std::make_unique<set_min_writer_op>(static_cast<std::uint16_t>(uint_member(value, "minWriter")));
}
void set_min_writer_op::to_json(qen::json& target) const { target[name()]["minWriter"] = qen::json(unsigned{version}); }
void set_min_writer_op::apply(dataset& target, const tavrel::commit&) const { target.min_writer = version; }

std::unique_ptr<tavrel::operation> set_metadata_op::read(const qen::const_json& value) {
    return std::make_unique<set_metadata_op>(qen::json::parse(value.to_string()));
}
void set_metadata_op::to_json(qen::json& target) const {
    for_each_metadata_member(value, [&](std::string_view key, const boost::json::value& member_value) {
        target[name()][key] = qen::json(member_value);
    });
}
void set_metadata_op::apply(dataset& target, const tavrel::commit&) const {
    for_each_metadata_member(value, [&](std::string_view key, const boost::json::value& member_value) {
        target.metadata[key] = qen::json(member_value);
    });
}

std::unique_ptr<tavrel::operation> create_branch_op::read(const qen::const_json& value) {
    std::optional<parent_point> parent;
    if (value.is_object() && value.contains("parent")) {
        parent = parent_point{text_member(value, "parent"), text_member(value, "version")};
    }
    return std::make_unique<create_branch_op>(text_member(value, "id"), text_member(value, "name"), std::move(parent));
}

void create_branch_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["id"] = id;
    fields["name"] = branch_name;
    if (parent) {
        fields["parent"] = parent->branch_id;
        fields["version"] = parent->version;
    }
}

void create_branch_op::apply(dataset& target, const tavrel::commit& commit) const {
    if (const auto it = target.branches.find(id); it != target.branches.end() && it->second) {
        it->second->created = commit.time;
        return;
    }
    std::optional<tavrel::branch::parent_point> fork;
    if (parent) {
        fork = tavrel::branch::parent_point{target.branches.at(parent->branch_id), parent->version};
    }
    auto made = std::make_shared<velari::branch>(id, branch_name, commit.time, std::move(fork));
    made->owner = target.weak_from_this();
    target.branches[id] = std::move(made);
}

std::unique_ptr<tavrel::operation> rename_branch_op::read(const qen::const_json& value) {
    return std::make_unique<rename_branch_op>(text_member(value, "id"), text_member(value, "name"));
}
void rename_branch_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    fields["id"] = id;
    fields["name"] = branch_name;
}
void rename_branch_op::apply(dataset& target, const tavrel::commit&) const {
    if (auto found = branches::find(target.weak_from_this(), id)) {
        found->name = branch_name;
    }
}

std::unique_ptr<tavrel::operation> delete_branch_op::read(const qen::const_json& value) {
    return std::make_unique<delete_branch_op>(text_member(value, "id"));
}
void delete_branch_op::to_json(qen::json& target) const { target[name()]["id"] = id; }
void delete_branch_op::apply(dataset& target, const tavrel::commit&) const {
    const auto it = target.branches.find(id);
    if (it == target.branches.end()) {
        return;
    }
    if (it->second) {
        it->second->deleted = true;
    }
    target.branches.erase(it);
}

namespace {

merge_branch_op::point read_point(const qen::const_json& value) {
    return {text_member(value, "branch"), text_member(value, "version")};
}

void write_point(qen::json_ref target, const merge_branch_op::point& point) {
    target["branch"] = point.branch_id;
    target["version"] = point.version;
}

}  // namespace

std::unique_ptr<tavrel::operation> merge_branch_op::read(const qen::const_json& value) {
    return std::make_unique<merge_branch_op>(read_point(member(value, "source")),
                                             read_point(member(value, "destination")));
}

void merge_branch_op::to_json(qen::json& target) const {
    auto fields = target[name()];
    write_point(fields["source"], source);
    write_point(fields["destination"], destination);
}

void merge_branch_op::apply(dataset& target, const tavrel::commit&) const {
    const auto& from = target.branches.at(source.branch_id);
    const auto& into = target.branches.at(destination.branch_id);
    from->references.insert(source.version);
    auto snapshot = std::make_shared<tavrel::raw_snapshot>();
    snapshot->branch = from;
    snapshot->version = source.version;
    into->merges[destination.version] = std::move(snapshot);
}

}  // namespace velari::impl
