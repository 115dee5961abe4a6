#include "log/ops/tag_ops.hpp"

#include "log/ops/json_read.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/system.hpp"
#include "runtime/qen/json.hpp"

#include <algorithm>

namespace velari {

namespace impl {

const std::string& create_tag_op::name() const {
    static const std::string op_name = "createTag";
    return op_name;
}
const std::string& rename_tag_op::name() const {
    static const std::string op_name = "renameTag";
    return op_name;
}
const std::string& delete_tag_op::name() const {
    static const std::string op_name = "deleteTag";
    return op_name;
}

std::unique_ptr<tavrel::operation> create_tag_op::read(const qen::const_json& value) {
    tag_target target;
    if (value.is_object()) {
        if (value.contains("queryString")) {
            target = text_member(value, "queryString");
        } else if (value.contains("rows")) {
            target = qen::index_mapping_t<long long>::from_json(member(value, "rows"));
        }
    }
    return std::make_unique<create_tag_op>(text_member(value, "id"), text_member(value, "name"),
                                           text_member(value, "branch_id"), text_member(value, "version"),
                                           std::move(target));
}

void create_tag_op::to_json(qen::json& line) const {
    auto fields = line[name()];
    fields["id"] = id;
    fields["name"] = tag_name;
    fields["branch_id"] = branch_id;
    fields["version"] = version;
    if (const auto* query = std::get_if<std::string>(&target)) {
        fields["queryString"] = *query;
    } else if (const auto* rows = std::get_if<qen::index_mapping_t<long long>>(&target)) {
        fields["rows"] = rows->to_json();
    }
}

void create_tag_op::apply(dataset& target_dataset, const tavrel::commit&) const {
    const auto owner = branches::get(target_dataset.weak_from_this(), branch_id.empty() ? "main" : branch_id);
    if (owner->tags.contains(id)) {
        return;
    }
    auto made = std::make_shared<velari::tag>(velari::tag{id, tag_name, owner->id, version});
    made->owner = target_dataset.weak_from_this();
    made->target = target;
    owner->tags.emplace(id, std::move(made));
}

std::unique_ptr<tavrel::operation> rename_tag_op::read(const qen::const_json& value) {
    return std::make_unique<rename_tag_op>(text_member(value, "id"), text_member(value, "name"));
}
void rename_tag_op::to_json(qen::json& line) const {
    auto fields = line[name()];
    fields["id"] = id;
    fields["name"] = tag_name;
}
void rename_tag_op::apply(dataset& target, const tavrel::commit&) const {
    branches::get_tag(target.weak_from_this(), id)->name = tag_name;
}

std::unique_ptr<delete_tag_op> delete_tag_op::make(const std::weak_ptr<dataset>& target, std::string id) {
    check_writable(target);
    return std::make_unique<delete_tag_op>(std::move(id));
}
std::unique_ptr<tavrel::operation> delete_tag_op::read(const qen::const_json& value) {
    return std::make_unique<delete_tag_op>(text_member(value, "id"));
}
void delete_tag_op::to_json(qen::json& line) const { line[name()]["id"] = id; }
void delete_tag_op::apply(dataset& target, const tavrel::commit&) const {
    const auto found = branches::get_tag(target.weak_from_this(), id);
    found->deleted = true;
    branches::get(target.weak_from_this(), found->branch_id)->tags.erase(id);
}

}  // namespace impl

namespace branches {

namespace {

// The first tag, in branch then tag id order, that `match` accepts.
template <typename Match>
std::shared_ptr<velari::tag> first_tag(const std::weak_ptr<dataset>& handle, Match&& match) {
    const auto locked = lock_dataset(handle);
    for (const auto& [branch_id, held] : locked->branches) {
        for (const auto& [tag_id, found] : held->tags) {
            if (match(tag_id, *found)) {
                return found;
            }
        }
    }
    return nullptr;
}

}  // namespace

std::size_t tag_count(const std::weak_ptr<dataset>& handle) {
    const auto locked = lock_dataset(handle);
    std::size_t count = 0;
    for (const auto& [branch_id, held] : locked->branches) {
        count += held->tags.size();
    }
    return count;
}

std::shared_ptr<velari::tag> find_tag_by_id(const std::weak_ptr<dataset>& handle, const std::string& id) {
    const auto locked = lock_dataset(handle);
    for (const auto& [branch_id, held] : locked->branches) {
        if (auto found = held->find_tag(id)) {
            return found;
        }
    }
    return nullptr;
}

std::shared_ptr<velari::tag> find_tag_by_name(const std::weak_ptr<dataset>& handle, const std::string& name) {
    return first_tag(handle, [&](const std::string&, const velari::tag& candidate) { return candidate.name == name; });
}

bool contains_tag(const std::weak_ptr<dataset>& handle, const std::string& text) {
    return find_tag_by_id(handle, text) != nullptr || find_tag_by_name(handle, text) != nullptr;
}

std::shared_ptr<velari::tag> get_tag(const std::weak_ptr<dataset>& handle, const std::string& text) {
    if (auto found = find_tag_by_id(handle, text)) {
        return found;
    }
    if (auto found = find_tag_by_name(handle, text)) {
        return found;
    }
    throw tag_not_found_exception(text);
}

std::vector<std::string> tags(const std::weak_ptr<dataset>& handle) {
    std::vector<std::string> names;
    first_tag(handle, [&](const std::string&, const velari::tag& candidate) {
        names.push_back(candidate.name);
        return false;
    });
    std::ranges::sort(names);
    return names;
}

std::string new_tag_id(const std::weak_ptr<dataset>& handle, const std::string& name) {
    check_writable(handle);
    if (contains_tag(handle, name)) {
        throw tag_exists_exception(name);
    }
    if (find(handle, name) != nullptr) {
        throw branch_exists_exception(name);
    }
    return base::generate_uuid();
}

async::promise<std::shared_ptr<velari::tag>> commit_create_tag(const std::weak_ptr<dataset>& handle,
                                                               std::unique_ptr<impl::create_tag_op> op) {
    const auto target = check_writable(handle);
    std::string id = op->id;
    target->pending_operations.push_back(std::move(op));
    return target->owner->commit_meta_operation(*target, std::nullopt).then([target, id] {
        return get_tag(target, id);
    });
}

}  // namespace branches

}  // namespace velari
