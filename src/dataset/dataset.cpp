#include "dataset/dataset.hpp"

#include "dataset/container/data_container.hpp"
#include "dataset/dataset_view.hpp"
#include "log/errors.hpp"
#include "log/ops/meta_ops.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/base/system.hpp"
#include "storage/provider.hpp"

#include <stdexcept>

namespace velari {

bool dataset_log_owner::writable() const {
    return log && log->files()->writer != nullptr;
}

async::promise<void> dataset_log_owner::commit_meta_operation(dataset& target, std::optional<std::string> message) {
    auto self = std::static_pointer_cast<dataset>(target.shared_from_this());
    if (target.pending_operations.empty()) {
        return refresh_snapshot(self);
    }
    auto transaction = log->begin_transaction(log->meta_branch());
    transaction->message = std::move(message);
    for (auto& op : target.pending_operations) {
        transaction->operations.push_back(std::move(op));
    }
    target.pending_operations.clear();
    return log->commit(std::move(transaction)).then([self](std::string) { return refresh_snapshot(self); });
}

const std::shared_ptr<tavrel::tavrel>& dataset_log(const dataset& target) {
    const auto* owner = dynamic_cast<const dataset_log_owner*>(target.owner.get());
    if (owner == nullptr || !owner->log) {
        throw std::invalid_argument("The dataset has no operation log");
    }
    return owner->log;
}

async::promise<void> refresh_snapshot(const std::shared_ptr<dataset>& target) {
    const auto& log = dataset_log(*target);
    return log->snapshot(log->meta_branch()).then([target](std::shared_ptr<tavrel::snapshot> snapshot) {
        target->replay(snapshot->raw->effective);
        target->version = snapshot->raw->version;
    });
}

namespace {

tavrel::transaction initial_meta_commit() {
    tavrel::transaction content;
    content.operations.push_back(std::make_unique<impl::set_id_op>(base::generate_uuid()));
    content.operations.push_back(std::make_unique<impl::set_created_time_op>(tavrel::now_micros()));
    content.operations.push_back(std::make_unique<impl::set_min_reader_op>(4));
    content.operations.push_back(std::make_unique<impl::set_min_writer_op>(4));
    content.operations.push_back(std::make_unique<impl::create_branch_op>(base::generate_uuid(), "main"));
    content.message = "Created dataset";
    return content;
}

}  // namespace

async::promise<std::shared_ptr<dataset>> create_dataset(std::shared_ptr<storage::writer> writer) {
    // The log's creation writes the first meta commit only where none exists, so of two
    // concurrent creates at one location exactly one succeeds.
    return tavrel::tavrel::create(std::move(writer), initial_meta_commit())
        .then([](std::shared_ptr<tavrel::tavrel> log) { return dataset_from_log(std::move(log)); });
}

async::promise<std::shared_ptr<dataset>> open_dataset(std::shared_ptr<storage::writer> writer) {
    return tavrel::tavrel::open(std::move(writer)).then([](std::shared_ptr<tavrel::tavrel> log) {
        return dataset_from_log(std::move(log));
    });
}

async::promise<std::shared_ptr<dataset_view>> open_dataset(std::shared_ptr<storage::reader> reader) {
    return dataset_view::open(std::move(reader));
}

async::promise<std::shared_ptr<dataset>> dataset_from_log(std::shared_ptr<tavrel::tavrel> log) {
    try {
        auto made = std::make_shared<dataset>(std::make_shared<dataset_log_owner>(std::move(log)));
        return refresh_snapshot(made).then([made] { return made; });
    } catch (...) {
        return async::make_error_promise<std::shared_ptr<dataset>>(std::current_exception());
    }
}

async::promise<bool> dataset_exists(std::shared_ptr<storage::reader> reader) {
    return tavrel::tavrel::exists(std::move(reader));
}

void set_metadata(dataset& target, const std::string& key, qen::json value) {
    target.metadata[key] = value;
    auto entry = qen::json::object();
    entry[key] = std::move(value);
    target.pending_operations.push_back(std::make_unique<impl::set_metadata_op>(std::move(entry)));
}

async::promise<std::shared_ptr<data_container>> checkout_branch(const std::shared_ptr<dataset>& target,
                                                                const std::string& branch) {
    auto found = branches::get(target, branch);
    return data_container::create(std::move(found), dataset_log(*target));
}

}  // namespace velari
