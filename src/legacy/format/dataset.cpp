#include "legacy/format/dataset.hpp"

#include "legacy/format/checkpoint.hpp"
#include "legacy/format/errors.hpp"
#include "legacy/format/keys.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"
#include "runtime/base/log.hpp"
#include "storage/errors.hpp"
#include "storage/hosted/links_factory.hpp"
#include "storage/hosted/open.hpp"
#include "storage/json_read.hpp"

#include <climits>
#include <unordered_set>

namespace mirel {

namespace {

constexpr storage::fetch_options first_priority{INT_MAX, storage::memory_policy::in_memory};

// The object whose presence marks a dataset of the current format: the first commit file of its
// operation log.
const std::string current_format_probe = "_velari_log/_meta/0000000001c00000000.jsonl";

}  // namespace

namespace impl {

bool commit_node_order::operator()(const commit_node* a, const commit_node* b) const {
    return a->id < b->id;
}

checkpoint_tensor* commit_entry::find_tensor(const std::string& key) const {
    for (const auto* list : {&tensors, &hidden_tensors}) {
        for (const auto& entry : *list) {
            if (entry->storage_key == key) {
                return entry.get();
            }
        }
    }
    return nullptr;
}

void commit_entry::apply_dataset_meta(const qen::const_json& document, tensor_list& pool) {
    const std::vector<std::string> keys = string_list(member(document, "tensors"));
    for (const auto& key : keys) {
        check_key_part(key, version_prefix(commit) + "dataset_meta.json");
    }
    const auto hidden_value = member(document, "hidden_tensors");
    const bool has_hidden = !(hidden_value.is_null() || (hidden_value.is_object() && hidden_value.size() == 0));
    const std::vector<std::string> hidden = has_hidden ? string_list(hidden_value) : std::vector<std::string>();
    const std::unordered_set<std::string> hidden_set(hidden.begin(), hidden.end());
    const auto names = member(document, "tensor_names");
    tensors.clear();
    hidden_tensors.clear();
    tensors.reserve(keys.size());
    for (const auto& key : keys) {
        std::string display = key;
        if (names.is_object()) {
            for (const auto& [name, value] : names) {
                if (value.is_string() && value.as_string() == key) {
                    display = std::string(name);
                    break;
                }
            }
        }
        std::shared_ptr<checkpoint_tensor> entry;
        for (auto it = pool.begin(); it != pool.end(); ++it) {
            if ((*it)->storage_key == key) {
                entry = std::move(*it);
                pool.erase(it);
                break;
            }
        }
        if (entry) {
            entry->display_name = std::move(display);
        } else {
            entry = std::make_shared<checkpoint_tensor>(this, std::move(display), key);
        }
        (hidden_set.contains(key) ? hidden_tensors : tensors).push_back(std::move(entry));
    }
}

void commit_entry::load_dataset_meta(completion done) {
    auto source = owner->shared_from_this();
    commit_entry* entry = this;
    source->reader->exists(current_format_probe)
        .then_outcome([source, entry, done](async::outcome<bool> probe) {
            if (probe.has_value() && std::move(probe).value()) {
                done(std::make_exception_ptr(exception("Velari V4 datasets are not supported in our App yet.")));
                return async::make_fulfilled_promise();
            }
            return storage::read_json(*source->reader, version_prefix(entry->commit) + "dataset_meta.json",
                                      first_priority)
                .then_outcome([source, entry, done](async::outcome<qen::const_json> document) {
                    tensor_list pool = std::move(entry->tensors);
                    pool.insert(pool.end(), std::make_move_iterator(entry->hidden_tensors.begin()),
                                std::make_move_iterator(entry->hidden_tensors.end()));
                    entry->tensors.clear();
                    entry->hidden_tensors.clear();
                    std::exception_ptr error;
                    if (document.has_value()) {
                        try {
                            entry->apply_dataset_meta(std::move(document).value(), pool);
                        } catch (const base::exception&) {
                            error = std::current_exception();
                        }
                    } else {
                        error = document.exception();
                        try {
                            std::rethrow_exception(error);
                        } catch (const storage::storage_key_not_found&) {
                            error = std::make_exception_ptr(
                                dataset_not_found(source->reader->url(), "dataset_meta.json not found"));
                        } catch (...) {
                            // any other error is passed on as it is
                        }
                    }
                    if (error) {
                        entry->tensors.clear();
                        entry->hidden_tensors.clear();
                        entry->loaded = false;
                    }
                    done(error);
                });
        });
}

void commit_entry::when_loaded(completion done) {
    if (loaded && !loading_) {
        done(refusal_);
        return;
    }
    waiters_.push_back(std::move(done));
    if (loading_) {
        return;
    }
    loaded = true;
    loading_ = true;
    load_dataset_meta([this](std::exception_ptr error) {
        loading_ = false;
        // A refused dataset stays refused; a failed read is tried again by the next checkout.
        refusal_ = loaded ? error : nullptr;
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (const auto& waiter : waiters) {
            waiter(error);
        }
    });
}

}  // namespace impl

dataset::dataset(std::shared_ptr<storage::reader> reader, std::string path)
    : reader(std::move(reader)), visualizer(qen::const_json::parse("{}")), path(std::move(path)) {
    chunk_budget.owner = this;
    const std::string root(root_commit_id);
    version_control.branches.emplace("main", branch_info{"main", root});
    version_control.commits.emplace(root, commit_info{root, {}, {}, {}, {}, {}, 0});
    build_commit_tree_();
}

dataset::~dataset() = default;

std::shared_ptr<dataset> dataset::create(std::shared_ptr<storage::reader> reader, std::string path) {
    return std::make_shared<dataset>(std::move(reader), std::move(path));
}

void dataset::build_commit_tree_() {
    for (const auto& [branch_name, branch] : version_control.branches) {
        std::vector<std::string> chain;
        std::unordered_set<std::string> seen;
        std::string id = branch.commit;
        std::string problem;
        while (true) {
            if (id == root_commit_id) {
                chain.emplace_back();
                break;
            }
            if (!seen.insert(id).second) {
                problem = fmt::format("commit '{}' is its own ancestor", id);
                break;
            }
            const auto record = version_control.commits.find(id);
            if (record == version_control.commits.end()) {
                problem = fmt::format("commit '{}' has no record", id);
                break;
            }
            chain.push_back(id);
            id = record->second.parent;
            if (id.empty()) {
                break;
            }
        }
        if (!problem.empty()) {
            base::log_message(base::log_level::warning, base::loggers::velari,
                              "Branch '{}' of version_control_info.json is left out: {}.", branch_name, problem);
            continue;
        }
        // Every node's ancestors are in the tree with it, so the ids already present end the chain.
        std::size_t present = 0;
        while (present < chain.size() && !commit_tree.contains(chain[present])) {
            ++present;
        }
        impl::commit_node* parent = present < chain.size() ? commit_tree.at(chain[present]).get() : nullptr;
        for (std::size_t i = present; i-- > 0;) {
            auto [it, inserted] = commit_tree.try_emplace(chain[i]);
            if (inserted) {
                it->second = std::make_unique<impl::commit_node>();
                it->second->id = chain[i];
                it->second->parent = parent;
                if (parent != nullptr) {
                    parent->children.insert(it->second.get());
                }
            }
            parent = it->second.get();
        }
    }
}

async::promise<void> dataset::load() {
    auto self = shared_from_this();
    std::vector<async::promise<void>> reads;
    reads.push_back(storage::read_json(*reader, "version_control_info.json", first_priority)
                        .then_outcome([self](async::outcome<qen::const_json> document) {
                            return self->set_version_control_info(std::move(document));
                        }));
    reads.push_back(storage::read_json(*reader, "linked_creds.json", first_priority)
                        .then_outcome([self](async::outcome<qen::const_json> document) {
                            return self->set_linked_creds(std::move(document));
                        }));
    reads.push_back(storage::read_json(*reader, "visualizer.json", first_priority)
                        .then_outcome([self](async::outcome<qen::const_json> document) {
                            self->set_visualizer(std::move(document));
                        }));
    // Each file's outcome is its own; the load waits for all three and never fails.
    return impl::settle(std::move(reads)).then_outcome([](async::outcome<void>) {});
}

async::promise<void> dataset::set_version_control_info(async::outcome<qen::const_json> document) {
    if (!document.has_value()) {
        return async::make_error_promise<void>(document.exception());
    }
    qen::const_json value = std::move(document).value();
    if (impl::is_empty_value(value)) {
        return async::make_fulfilled_promise();
    }
    try {
        version_control = parse_version_control_info(value);
    } catch (const base::exception&) {
        return async::make_error_promise<void>(std::current_exception());
    }
    build_commit_tree_();
    return async::make_fulfilled_promise();
}

async::promise<void> dataset::set_linked_creds(async::outcome<qen::const_json> document) {
    if (!document.has_value()) {
        return async::make_error_promise<void>(document.exception());
    }
    const qen::const_json value = std::move(document).value();
    creds_keys.clear();
    used_creds_keys.clear();
    managed_creds_keys.clear();
    if (value.is_object() && value.size() > 0) {
        creds_keys = impl::string_list(impl::member(value, "creds_keys"));
        used_creds_keys = impl::string_list(impl::member(value, "used_creds_keys"));
        managed_creds_keys = impl::string_list(impl::member(value, "managed_creds_keys"));
    }
    return async::make_fulfilled_promise();
}

void dataset::set_visualizer(async::outcome<qen::const_json> document) {
    if (document.has_value()) {
        visualizer = std::move(document).value();
    }
}

void dataset::checkout(const std::string& name, checkout_callback callback) {
    async::run_on_main_queue([self = shared_from_this(), name, callback = std::move(callback)] {
        self->checkout_(name, callback);
    });
}

void dataset::checkout_(const std::string& name, const checkout_callback& callback) {
    std::string id = name;
    if (!commit_tree.contains(name)) {
        if (const auto branch = version_control.branches.find(name); branch != version_control.branches.end()) {
            id = branch->second.commit;
        }
    }
    if (id == root_commit_id) {
        id.clear();
    }
    std::vector<std::string> chain;
    if (const auto node = commit_tree.find(id); node != commit_tree.end()) {
        for (const impl::commit_node* n = node->second.get(); n != nullptr; n = n->parent) {
            chain.push_back(n->id);
        }
    }
    if (chain.empty()) {
        callback(nullptr,
                 std::make_exception_ptr(exception("Invalid version control state, branch or commit has empty history.")));
        return;
    }
    for (const auto& commit : chain) {
        if (!commit_entries.contains(commit)) {
            commit_entries.emplace(commit, std::make_unique<impl::commit_entry>(this, commit));
        }
    }
    auto self = shared_from_this();
    commit_entries.at(chain.front())->when_loaded([self, chain, callback](std::exception_ptr error) {
        const impl::commit_entry& head = *self->commit_entries.at(chain.front());
        std::vector<std::string> keys;
        for (const auto* list : {&head.tensors, &head.hidden_tensors}) {
            for (const auto& entry : *list) {
                keys.push_back(entry->storage_key);
            }
        }
        for (std::size_t i = 1; i < chain.size(); ++i) {
            impl::commit_entry& ancestor = *self->commit_entries.at(chain[i]);
            for (const auto& key : keys) {
                if (ancestor.find_tensor(key) == nullptr) {
                    ancestor.hidden_tensors.push_back(std::make_shared<impl::checkpoint_tensor>(&ancestor, key, key));
                }
            }
        }
        auto checkpoint = std::make_shared<dataset_checkpoint>(chain, self);
        for (const auto& entry : head.tensors) {
            checkpoint->tensors.push_back(std::make_shared<tensor>(entry->display_name, entry->storage_key, checkpoint));
        }
        for (const auto& entry : head.hidden_tensors) {
            checkpoint->hidden_tensors.push_back(
                std::make_shared<tensor>(entry->display_name, entry->storage_key, checkpoint));
        }
        callback(std::move(checkpoint), error);
    });
}

void dataset::get_link_storage_provider(const std::string& creds_key, impl::link_reader_callback callback) {
    async::run_on_main_queue([self = shared_from_this(), creds_key, callback = std::move(callback)]() mutable {
        self->link_storage_provider_(creds_key, std::move(callback));
    });
}

void dataset::link_storage_provider_(const std::string& creds_key, impl::link_reader_callback callback) {
    if (const auto found = link_providers.find(creds_key); found != link_providers.end()) {
        if (const auto* held = std::get_if<std::shared_ptr<storage::reader>>(&found->second)) {
            callback(*held, nullptr);
        } else {
            callback(nullptr, std::get<std::exception_ptr>(found->second));
        }
        return;
    }
    if (const auto pending = pending_link_requests.find(creds_key); pending != pending_link_requests.end()) {
        pending->second.push_back(std::move(callback));
        return;
    }
    pending_link_requests[creds_key].push_back(std::move(callback));
    std::string org_id;
    if (!path.empty()) {
        if (const auto parsed = storage::parse_dataset_path(path)) {
            org_id = parsed->org_id;
        }
    }
    // The resolver may answer on any thread: the answer is handed to the main queue, which owns
    // the two maps.
    std::weak_ptr<dataset> weak = shared_from_this();
    auto resolved = [weak, creds_key](std::shared_ptr<storage::reader> reader, std::exception_ptr error) {
        async::run_on_main_queue([weak, creds_key, reader = std::move(reader), error]() {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            if (!self->link_providers.contains(creds_key)) {
                if (error) {
                    self->link_providers.emplace(creds_key, error);
                } else {
                    self->link_providers.emplace(creds_key, reader);
                }
            }
            auto waiters = std::move(self->pending_link_requests[creds_key]);
            self->pending_link_requests.erase(creds_key);
            const link_provider stored = self->link_providers.at(creds_key);
            for (const auto& waiter : waiters) {
                if (const auto* held = std::get_if<std::shared_ptr<storage::reader>>(&stored)) {
                    waiter(*held, nullptr);
                } else {
                    waiter(nullptr, std::get<std::exception_ptr>(stored));
                }
            }
        });
    };
    const client::links_factory factory = client::current_links_factory();
    if (!factory) {
        resolved(nullptr, std::make_exception_ptr(exception("No resolver of linked data is installed.")));
        return;
    }
    factory(org_id, creds_key, std::move(resolved));
}

}  // namespace mirel
