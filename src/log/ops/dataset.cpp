#include "log/ops/dataset.hpp"

#include "log/ops/operations.hpp"

namespace velari {

namespace impl {

void data_container_operation::accept_second(operation_applier&) const {}

}  // namespace impl

async::promise<void> dataset_owner::commit_meta_operation(dataset&, std::optional<std::string>) {
    return async::make_error_promise<void>(std::make_exception_ptr(read_only_dataset_modification_exception()));
}

dataset::dataset(std::shared_ptr<dataset_owner> owner_) : owner(std::move(owner_)) {}

dataset::~dataset() {
    for (auto& [id, held] : branches) {
        held->parent.reset();
        held->merges.clear();
        held->snapshots.clear();
        held->deleted = true;
    }
}

void dataset::reset_for_replay() {
    id.clear();
    name.clear();
    description.clear();
    created_time = 0;
    min_reader = 4;
    min_writer = 4;
    metadata = qen::json::object();
}

void dataset::replay(const std::vector<std::shared_ptr<tavrel::commit>>& commits) {
    reset_for_replay();
    for (const auto& record : commits) {
        for (const auto& op : record->operations) {
            if (const auto* meta = dynamic_cast<const impl::meta_operation*>(op.get())) {
                meta->apply(*this, *record);
            }
        }
    }
}

std::shared_ptr<dataset> lock_dataset(const std::weak_ptr<dataset>& weak) {
    auto locked = weak.lock();
    if (!locked) {
        throw dataset_unavailable_exception();
    }
    return locked;
}

std::shared_ptr<dataset> check_writable(const std::weak_ptr<dataset>& weak) {
    auto locked = lock_dataset(weak);
    if (!locked->owner || !locked->owner->writable()) {
        throw read_only_dataset_modification_exception();
    }
    return locked;
}

namespace branches {

std::shared_ptr<velari::branch> find(const std::weak_ptr<dataset>& weak, const std::string& text) {
    const auto locked = lock_dataset(weak);
    if (const auto it = locked->branches.find(text); it != locked->branches.end()) {
        return it->second;
    }
    for (const auto& [id, held] : locked->branches) {
        if (held->name == text) {
            return held;
        }
    }
    return nullptr;
}

std::shared_ptr<velari::branch> get(const std::weak_ptr<dataset>& weak, const std::string& text) {
    auto found = find(weak, text);
    if (!found) {
        throw branch_not_found_exception(text);
    }
    return found;
}

}  // namespace branches

}  // namespace velari
