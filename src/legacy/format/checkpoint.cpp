#include "legacy/format/checkpoint.hpp"

#include "legacy/format/errors.hpp"
#include "runtime/async/chain.hpp"
#include "runtime/async/join.hpp"
#include "runtime/async/main_queue.hpp"
#include "storage/errors.hpp"

#include <atomic>

namespace mirel {

impl::checkpoint_tensor* tensor::checkpoint_tensor() const {
    const auto checkpoint = checkpoint_.lock();
    if (!checkpoint) {
        return nullptr;
    }
    const auto head = checkpoint->dataset->commit_entries.find(checkpoint->chain.front());
    return head == checkpoint->dataset->commit_entries.end() ? nullptr : head->second->find_tensor(key_);
}

mirel::tensor* dataset_checkpoint::tensor(const std::string& name) {
    for (const auto* list : {&tensors, &hidden_tensors}) {
        for (const auto& t : *list) {
            if (t->name() == name) {
                return t.get();
            }
        }
    }
    throw exception("Tensor '{}' does not exist in the dataset.", name);
}

const mirel::tensor* dataset_checkpoint::tensor(const std::string& name) const {
    return const_cast<dataset_checkpoint*>(this)->tensor(name);
}

void dataset_checkpoint::load_tensors(progress_callback progress, done_callback done, std::set<int> low_priority) {
    async::run_on_main_queue([self = shared_from_this(), progress = std::move(progress), done = std::move(done),
                              low_priority = std::move(low_priority)] {
        self->load_tensors_(progress, done, low_priority);
    });
}

void dataset_checkpoint::load_tensors_(const progress_callback& progress, const done_callback& done,
                                       const std::set<int>& low_priority) {
    const int n = static_cast<int>(tensors.size());
    if (n == 0) {
        done();
        return;
    }
    bool ready = true;
    for (const auto& t : tensors) {
        const impl::checkpoint_tensor* entry = t->checkpoint_tensor();
        if (entry == nullptr || entry->length < 0 || entry->meta_loading) {
            ready = false;
            break;
        }
    }
    if (ready) {
        for (int i = 0; i < n; ++i) {
            progress(i, nullptr);
        }
        done();
        return;
    }
    // Callbacks run on the main queue one at a time, but an atomic keeps the count sound should
    // one ever be called elsewhere.
    auto completed = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < n; ++i) {
        const int priority = low_priority.contains(i) ? 200000 - i : 400000 - i;
        load_tensor_(tensors[static_cast<std::size_t>(i)]->key(),
                     [completed, progress, done, i, n](std::exception_ptr error) {
                         progress(i, error);
                         if (completed->fetch_add(1) + 1 == n) {
                             done();
                         }
                     },
                     storage::fetch_options{priority, storage::memory_policy::in_memory});
    }
}

void dataset_checkpoint::load_tensor(const std::string& key, tensor_callback callback, storage::fetch_options options) {
    async::run_on_main_queue([self = shared_from_this(), key, callback = std::move(callback), options]() mutable {
        self->load_tensor_(key, std::move(callback), options);
    });
}

void dataset_checkpoint::load_tensor_(const std::string& key, tensor_callback callback, storage::fetch_options options) {
    std::vector<async::promise<void>> loads;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        impl::checkpoint_tensor* entry = dataset->commit_entries.at(chain[i])->find_tensor(key);
        if (entry == nullptr) {
            continue;
        }
        if (i == 0) {
            loads.push_back(entry->load_meta(options));
            continue;
        }
        // An older commit that wrote no chunk of the tensor (or predates it) has no chunk set.
        loads.push_back(entry->load_chunk_set(options).then_outcome([](async::outcome<void> result) {
            if (result.has_value()) {
                return;
            }
            try {
                std::rethrow_exception(result.exception());
            } catch (const storage::storage_key_not_found&) {
                return;
            }
        }));
    }
    impl::settle(std::move(loads))
        .then_outcome([self = shared_from_this(), callback = std::move(callback)](async::outcome<void> result) {
            callback(result.has_value() ? nullptr : result.exception());
        });
}

impl::checkpoint_tensor* dataset_checkpoint::chunk_owner(const std::string& chunk_name, const mirel::tensor& t) const {
    for (const auto& commit : chain) {
        impl::checkpoint_tensor* entry = dataset->commit_entries.at(commit)->find_tensor(t.key());
        if (entry == nullptr) {
            continue;
        }
        if (commit.empty() || entry->chunk_locations.contains(chunk_name)) {
            return entry;
        }
    }
    return nullptr;
}

}  // namespace mirel
