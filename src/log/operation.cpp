#include "log/operation.hpp"

#include "log/errors.hpp"

#include <utility>

namespace tavrel {

namespace {

struct registry_slot {
    std::mutex mutex;
    std::shared_ptr<operation_registry> registry = std::make_shared<operation_registry>();
};

registry_slot& slot() {
    static registry_slot value;
    return value;
}

}  // namespace

const std::string& operation::name() const {
    static const std::string none;
    return none;
}

std::shared_ptr<operation_registry> operation_registry::instance() {
    auto& current = slot();
    std::lock_guard lock(current.mutex);
    return current.registry;
}

void operation_registry::replace_instance_(std::shared_ptr<operation_registry> registry) {
    auto& current = slot();
    std::shared_ptr<operation_registry> previous;
    {
        std::lock_guard lock(current.mutex);
        previous = std::exchange(current.registry, std::move(registry));
    }
}

const operation_registry::parser* operation_registry::find(std::string_view name) const {
    std::shared_lock lock(mutex_);
    const auto it = parsers_.find(name);
    return it == parsers_.end() ? nullptr : &it->second;
}

void operation_registry::add(std::string name, parser parse) {
    std::unique_lock lock(mutex_);
    parsers_.insert_or_assign(std::move(name), std::move(parse));
}

bool operation_registry::contains(std::string_view name) const {
    std::shared_lock lock(mutex_);
    return parsers_.find(name) != parsers_.end();
}

std::unique_ptr<operation> operation_registry::parse(std::string_view name, const qen::const_json& value) const {
    const parser* found = find(name);
    if (found == nullptr) {
        throw unknown_operation_exception(
            "Unknown operation '{}'. Most probably the dataset was generated with the newer version of the velari. "
            "Please try to update the velari and read again.",
            std::string(name));
    }
    return (*found)(value);
}

}  // namespace tavrel
