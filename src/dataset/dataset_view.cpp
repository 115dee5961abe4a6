#include "dataset/dataset_view.hpp"

#include "dataset/dataset.hpp"
#include "log/ops/tag_ops.hpp"
#include "runtime/async/chain.hpp"

namespace velari {

dataset_view::dataset_view(std::shared_ptr<velari::dataset> state)
    : state_(std::move(state)), log_(dataset_log(*state_)) {}

async::promise<std::shared_ptr<dataset_view>> dataset_view::open(std::shared_ptr<storage::reader> reader) {
    try {
        return from_log(tavrel::tavrel::open(std::move(reader)));
    } catch (...) {
        return async::make_error_promise<std::shared_ptr<dataset_view>>(std::current_exception());
    }
}

async::promise<std::shared_ptr<dataset_view>> dataset_view::open(
    async::promise<std::shared_ptr<storage::reader>> reader) {
    return std::move(reader).then([](std::shared_ptr<storage::reader> made) { return open(std::move(made)); });
}

async::promise<std::shared_ptr<dataset_view>> dataset_view::from_log(std::shared_ptr<tavrel::tavrel> log) {
    return dataset_from_log(std::move(log)).then([](std::shared_ptr<velari::dataset> state) {
        return std::make_shared<dataset_view>(std::move(state));
    });
}

async::promise<std::shared_ptr<dataset_view>> dataset_view::from_log(
    async::promise<std::shared_ptr<tavrel::tavrel>> log) {
    return std::move(log).then([](std::shared_ptr<tavrel::tavrel> opened) { return from_log(std::move(opened)); });
}

std::vector<std::string> dataset_view::branch_names() const {
    std::vector<std::string> names;
    for (const auto& [id, branch] : state_->branches) {
        names.push_back(branch->name);
    }
    return names;
}

std::vector<std::string> dataset_view::tag_names() const {
    return branches::tags(state_);
}

std::shared_ptr<velari::tag> dataset_view::tag(const std::string& text) const {
    return branches::get_tag(state_, text);
}

async::promise<std::shared_ptr<data_container_view>> dataset_view::open_branch_view(const std::string& text) const {
    return open_branch_view(branches::get(state_, text));
}

async::promise<std::shared_ptr<data_container_view>> dataset_view::open_branch_view(
    std::shared_ptr<velari::branch> branch) const {
    return data_container_view::create(std::move(branch), std::nullopt, log_);
}

async::promise<std::shared_ptr<data_container_view>> dataset_view::open_tag_view(const velari::tag& tag) const {
    return data_container_view::create(branches::get(state_, tag.branch_id), tag.version, log_);
}

async::promise<std::shared_ptr<data_container_view>> dataset_view::open_version_view(const std::string& text,
                                                                                     std::string version) const {
    return data_container_view::create(branches::get(state_, text), std::move(version), log_);
}

}  // namespace velari
