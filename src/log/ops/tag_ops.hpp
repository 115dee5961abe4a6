// The meta operations of tags, and the lookups of tags over all branches of a dataset. Tag and
// branch names share one namespace.
#pragma once

#include "log/ops/dataset.hpp"
#include "log/ops/operations.hpp"
#include "log/tag.hpp"
#include "runtime/qen/const_json.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velari {

namespace impl {

// {"createTag":{"id","name","branch_id","version"[,"queryString"|"rows"]}}. An empty branch id
// means the branch named "main".
class create_tag_op final : public meta_operation {
public:
    create_tag_op(std::string id, std::string name, std::string branch_id, std::string version, tag_target target = {})
        : id(std::move(id)), tag_name(std::move(name)), branch_id(std::move(branch_id)), version(std::move(version)),
          target(std::move(target)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    // Adds the tag to its branch unless the branch holds that id already.
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string id;
    std::string tag_name;
    std::string branch_id;
    std::string version;
    tag_target target;
};

// {"renameTag":{"id","name"}}: the tag is found by id, else by name.
class rename_tag_op final : public meta_operation {
public:
    rename_tag_op(std::string id, std::string name) : id(std::move(id)), tag_name(std::move(name)) {}
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string id;
    std::string tag_name;
};

// {"deleteTag":{"id"}}: marks the tag (found by id, else by name) deleted and removes the entry
// keyed by the id from its branch. Whether the dataset may be changed is checked when a new
// deletion is made (`make`), never on replay, so read-only datasets replay their deletions.
class delete_tag_op final : public meta_operation {
public:
    explicit delete_tag_op(std::string id) : id(std::move(id)) {}
    // A new deletion for the dataset; read_only_dataset_modification_exception without a writer.
    static std::unique_ptr<delete_tag_op> make(const std::weak_ptr<dataset>& target, std::string id);
    static std::unique_ptr<tavrel::operation> read(const qen::const_json& value);
    void to_json(qen::json& target) const override;
    const std::string& name() const override;
    void apply(dataset& target, const tavrel::commit& commit) const override;
    std::string id;
};

}  // namespace impl

namespace branches {

// The lookups walk branches by id and each branch's tags by id.
std::size_t tag_count(const std::weak_ptr<dataset>& handle);
std::shared_ptr<velari::tag> find_tag_by_id(const std::weak_ptr<dataset>& handle, const std::string& id);
std::shared_ptr<velari::tag> find_tag_by_name(const std::weak_ptr<dataset>& handle, const std::string& name);
bool contains_tag(const std::weak_ptr<dataset>& handle, const std::string& text);
// By id, else by name; tag_not_found_exception when neither finds one.
std::shared_ptr<velari::tag> get_tag(const std::weak_ptr<dataset>& handle, const std::string& text);
// The names of all tags, sorted.
std::vector<std::string> tags(const std::weak_ptr<dataset>& handle);
// A fresh id for a tag to be named `name`: the dataset must be writable and no tag or branch
// may have the name.
std::string new_tag_id(const std::weak_ptr<dataset>& handle, const std::string& name);
// Commit a tag creation at once through the dataset's owner (no message) and yield the tag it
// made. The dataset must be writable.
async::promise<std::shared_ptr<velari::tag>> commit_create_tag(const std::weak_ptr<dataset>& handle,
                                                               std::unique_ptr<impl::create_tag_op> op);

}  // namespace branches

}  // namespace velari
