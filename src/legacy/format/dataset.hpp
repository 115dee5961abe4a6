// The root object of a dataset in the older on-storage format: its storage reader, branches and
// commits with the commit tree, one entry per visited commit with that commit's tensor entries,
// the credentials keys of linked data with their cached readers, and the checkout that gives a
// `dataset_checkpoint`. Its state is read and changed on the main queue only; the public entry
// points may be called from any thread and post there.
#pragma once

#include "legacy/format/checkpoint_tensor.hpp"
#include "legacy/format/chunk.hpp"
#include "legacy/format/version_control.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/qen/const_json.hpp"
#include "storage/provider.hpp"

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace mirel {

class dataset_checkpoint;

namespace impl {

struct commit_node;

struct commit_node_order {
    bool operator()(const commit_node* a, const commit_node* b) const;
};

struct commit_node {
    std::set<commit_node*, commit_node_order> children;
    std::string id;
    commit_node* parent = nullptr;
};

// One visited commit: its visible and hidden tensor entries (in an ancestor also the
// placeholders added for its descendants).
class commit_entry {
public:
    using completion = std::function<void(std::exception_ptr)>;

    commit_entry(mirel::dataset* owner, std::string commit) : owner(owner), commit(std::move(commit)) {}

    mirel::dataset* owner;
    tensor_list tensors;
    tensor_list hidden_tensors;
    std::string commit;
    bool loaded = false;

    // The entry with this storage key, visible first, then hidden; null when there is none.
    checkpoint_tensor* find_tensor(const std::string& key) const;

    // Refuse a dataset of the current format, read this commit's "dataset_meta.json" and rebuild
    // the lists; `done` gets the error, if any. The caller has set `loaded`.
    void load_dataset_meta(completion done);

    // Rebuild the two lists from the parsed "dataset_meta.json", taking entries of the same key
    // from `pool`. Throws dataset_corrupted, before changing anything, for an unsafe key.
    void apply_dataset_meta(const qen::const_json& document, tensor_list& pool);

    // Run `done` once this commit's metadata is loaded: at once when it is, after the running
    // load when one runs, else after a new load.
    void when_loaded(completion done);

private:
    bool loading_ = false;
    std::exception_ptr refusal_;  // a refusal that a reload would only repeat
    std::vector<completion> waiters_;
};

}  // namespace impl

class dataset : public std::enable_shared_from_this<dataset> {
public:
    using checkout_callback = std::function<void(std::shared_ptr<dataset_checkpoint>, std::exception_ptr)>;
    using link_provider = std::variant<std::shared_ptr<storage::reader>, std::exception_ptr>;

    // Always held by a shared pointer (create, or std::make_shared).
    dataset(std::shared_ptr<storage::reader> reader, std::string path);
    ~dataset();
    dataset(const dataset&) = delete;
    dataset& operator=(const dataset&) = delete;

    static std::shared_ptr<dataset> create(std::shared_ptr<storage::reader> reader, std::string path = {});

    std::map<std::string, std::unique_ptr<impl::commit_node>> commit_tree;
    version_control_info version_control;
    std::shared_ptr<storage::reader> reader;
    std::unordered_map<std::string, std::unique_ptr<impl::commit_entry>> commit_entries;
    std::unordered_map<std::string, link_provider> link_providers;
    std::map<std::string, std::vector<impl::link_reader_callback>> pending_link_requests;
    impl::chunk_budget chunk_budget;
    std::vector<std::string> creds_keys;
    std::vector<std::string> used_creds_keys;
    std::vector<std::string> managed_creds_keys;
    qen::const_json visualizer;
    std::string whole_load_tensor_name;
    std::string path;

    // Read "version_control_info.json", "linked_creds.json" and "visualizer.json" at once and
    // apply each. Completes when all three are done, whatever their outcome; a file that cannot be
    // read or used leaves its state as it was.
    async::promise<void> load();

    // The handlers of the three top-level files (main queue).
    async::promise<void> set_version_control_info(async::outcome<qen::const_json> document);
    async::promise<void> set_linked_creds(async::outcome<qen::const_json> document);
    void set_visualizer(async::outcome<qen::const_json> document);

    // Check out a branch or commit. The callback runs once on the main queue with the checkpoint
    // (also when the commit's metadata failed to load, with that error) or, for a name without
    // history, with no checkpoint and the error. Any thread.
    void checkout(const std::string& name, checkout_callback callback);

    // Deliver the reader of linked data for a credentials key, resolving each key once for the
    // life of the dataset (a failure too). The callback runs on the main queue. Any thread.
    void get_link_storage_provider(const std::string& creds_key, impl::link_reader_callback callback);

private:
    friend class impl::checkpoint_tensor;
    void build_commit_tree_();
    void checkout_(const std::string& name, const checkout_callback& callback);
    void link_storage_provider_(const std::string& creds_key, impl::link_reader_callback callback);
};

}  // namespace mirel
