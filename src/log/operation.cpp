#include "log/operation.hpp"

#include "log/errors.hpp"

namespace tavrel {

std::shared_ptr<operation_registry> operation_registry::instance() {
    static const auto registry = std::make_shared<operation_registry>();
    return registry;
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
    const parser* found = nullptr;
    {
        std::shared_lock lock(mutex_);
        const auto it = parsers_.find(name);
        if (it != parsers_.end()) {
            found = &it->second;
        }
    }
    if (found == nullptr) {
        throw unknown_operation_exception(
            "Unknown operation '{}'. Most probably the dataset was generated with the newer version of the velari. "
            "Please try to update the velari and read again.",
            std::string(name));
    }
    return (*found)(value);
}

}  // namespace tavrel
