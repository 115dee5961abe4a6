// One checked-out commit of an older-format dataset: the commit chain down to the root, the
// commit's tensors, their metadata loads in priority order, and the commit that owns a chunk.
#pragma once

#include "legacy/format/dataset.hpp"
#include "storage/types.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace mirel {

class dataset_checkpoint;

// A tensor of a checkpoint, matched across the commits of the chain by its key.
class tensor : public std::enable_shared_from_this<tensor> {
public:
    tensor(std::string name, std::string key, std::weak_ptr<dataset_checkpoint> checkpoint)
        : name_(std::move(name)), key_(std::move(key)), checkpoint_(std::move(checkpoint)) {}

    const std::string& name() const noexcept { return name_; }
    const std::string& key() const noexcept { return key_; }
    std::shared_ptr<dataset_checkpoint> checkpoint() const { return checkpoint_.lock(); }

    // The tensor's entry in the checked-out commit, or null when the checkpoint is gone. Main queue.
    impl::checkpoint_tensor* checkpoint_tensor() const;

private:
    std::string name_;
    std::string key_;
    std::weak_ptr<dataset_checkpoint> checkpoint_;
};

class dataset_checkpoint : public std::enable_shared_from_this<dataset_checkpoint> {
public:
    // Progress of one tensor: its index among the visible tensors and the error of its load, if any.
    using progress_callback = std::function<void(int, std::exception_ptr)>;
    using done_callback = std::function<void()>;
    using tensor_callback = std::function<void(std::exception_ptr)>;

    dataset_checkpoint(std::vector<std::string> chain, std::shared_ptr<mirel::dataset> dataset)
        : chain(std::move(chain)), dataset(std::move(dataset)) {}

    std::vector<std::shared_ptr<mirel::tensor>> tensors;
    std::vector<std::shared_ptr<mirel::tensor>> hidden_tensors;
    std::vector<std::string> chain;  // head first, the root ("") last
    std::shared_ptr<mirel::dataset> dataset;

    // The tensor of that name, visible first, then hidden. Throws mirel::exception
    // "Tensor '<name>' does not exist in the dataset.".
    mirel::tensor* tensor(const std::string& name);
    const mirel::tensor* tensor(const std::string& name) const;

    // Load what every visible tensor needs before it is read: progress once per tensor (with its
    // load error, if any), then done once. Tensors in `low_priority` are served after the others.
    // Nothing is read when every tensor is loaded. Callbacks run on the main queue. Any thread.
    void load_tensors(progress_callback progress, done_callback done, std::set<int> low_priority = {});

    // Load one tensor's metadata in the checked-out commit and its chunk sets in the others, then
    // call `callback` with the outcome. Any thread.
    void load_tensor(const std::string& key, tensor_callback callback, storage::fetch_options options);

    // The entry, in the newest commit of the chain whose chunk set lists `chunk_name` (the root
    // holds every chunk no later commit claims), or null. Main queue.
    impl::checkpoint_tensor* chunk_owner(const std::string& chunk_name, const mirel::tensor& tensor) const;

private:
    void load_tensors_(const progress_callback& progress, const done_callback& done, const std::set<int>& low_priority);
    void load_tensor_(const std::string& key, tensor_callback callback, storage::fetch_options options);
};

}  // namespace mirel
