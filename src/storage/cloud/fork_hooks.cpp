#include "storage/cloud/fork_hooks.hpp"

#include <mutex>
#include <vector>

#include "runtime/base/fork.hpp"

namespace storage::cloud {

namespace {

class forwarding_hooks final : public base::atfork_handler {
public:
    explicit forwarding_hooks(std::weak_ptr<provider_base> provider) : provider_(std::move(provider)) {}
    std::any prepare() override {
        held_ = provider_.lock();
        return held_ ? held_->prepare() : std::any();
    }
    void parent(std::any state) override {
        if (held_) {
            held_->parent(std::move(state));
        }
        held_.reset();
    }
    void child(std::any state) override {
        if (held_) {
            held_->child(std::move(state));
        }
        held_.reset();
    }

private:
    std::weak_ptr<provider_base> provider_;
    std::shared_ptr<provider_base> held_;  // kept across the fork so that both hooks reach it
};

}  // namespace

void register_fork_hooks(const std::shared_ptr<provider_base>& provider) {
    // The registry holds its entries weakly; the provider owns its entry through this table,
    // which drops entries whose provider is gone.
    static std::mutex lock;
    static std::vector<std::pair<std::weak_ptr<provider_base>, std::shared_ptr<forwarding_hooks>>> entries;
    auto hooks = std::make_shared<forwarding_hooks>(provider);
    base::register_atfork_handler(hooks);
    const std::lock_guard guard(lock);
    std::erase_if(entries, [](const auto& entry) { return entry.first.expired(); });
    entries.emplace_back(provider, std::move(hooks));
}

}  // namespace storage::cloud
