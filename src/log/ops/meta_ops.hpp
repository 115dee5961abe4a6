// The meta operations of a dataset's identity, metadata and branches. Each writes itself as one
// member of a log line and is read back through the registry.
#pragma once

#include "log/ops/operations.hpp"
#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velari::impl {

// {"setId":{"id"}}
class set_id_op final : public meta_operation {
public:
    explicit set_id_op(std::string id) : id(std::move(id)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string id;
};

// {"setName":{"name"}}
class set_name_op final : public meta_operation {
public:
    explicit set_name_op(std::string value) : value(std::move(value)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string value;
};

// {"setDescription":{"description"}}
class set_description_op final : public meta_operation {
public:
    explicit set_description_op(std::string description) : description(std::move(description)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string description;
};

// {"setCreatedTime":{"createdTime"}}: held in microseconds, written in milliseconds.
class set_created_time_op final : public meta_operation {
public:
    explicit set_created_time_op(std::int64_t created_time) : created_time(created_time) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::int64_t created_time;
};

// {"setMinReader":{"minReader"}}
class set_min_reader_op final : public meta_operation {
public:
    explicit set_min_reader_op(std::uint16_t version) : version(version) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::uint16_t version;
};

// {"setMinWriter":{"minWriter"}}
class set_min_writer_op final : public meta_operation {
public:
    explicit set_min_writer_op(std::uint16_t version) : version(version) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::uint16_t version;
};

// {"setMetadata":{<the members to set>}}: merged member by member into the dataset's metadata.
// An array sets the member with the empty key to each element in turn; other kinds do nothing.
class set_metadata_op final : public meta_operation {
public:
    explicit set_metadata_op(qen::json value) : value(std::move(value)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    qen::json value;
};

// {"createBranch":{"id","name"[,"parent","version"]}}
class create_branch_op final : public meta_operation {
public:
    struct parent_point {
        std::string branch_id;
        std::string version;
        friend bool operator==(const parent_point&, const parent_point&) = default;
    };
    create_branch_op(std::string id, std::string name, std::optional<parent_point> parent = {})
        : id(std::move(id)), branch_name(std::move(name)), parent(std::move(parent)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    // Creates the branch, or only renews the timestamp of a branch the table already holds.
    // std::out_of_range when the parent is not in the table.
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string id;
    std::string branch_name;
    std::optional<parent_point> parent;
};

// {"renameBranch":{"id","name"}}: the branch is found by id, else by name; none found: nothing.
class rename_branch_op final : public meta_operation {
public:
    rename_branch_op(std::string id, std::string name) : id(std::move(id)), branch_name(std::move(name)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string id;
    std::string branch_name;
};

// {"deleteBranch":{"id"}}: marks the branch deleted and drops it from the table (exact id only).
class delete_branch_op final : public meta_operation {
public:
    explicit delete_branch_op(std::string id) : id(std::move(id)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string id;
};

// {"mergeBranch":{"source":{"branch","version"},"destination":{"branch","version"}}}
class merge_branch_op final : public meta_operation {
public:
    using point = create_branch_op::parent_point;
    merge_branch_op(point source, point destination) : source(std::move(source)), destination(std::move(destination)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    // std::out_of_range when either branch is not in the table.
    void apply(dataset& target, const tavrel::commit& commit) const override;
    point source;
    point destination;
};

}  // namespace velari::impl
