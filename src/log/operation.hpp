// The root of the log's operations and the process-wide registry that turns an operation line
// back into an operation. The log only stores and parses operations; what they mean is the
// business of the layer that registers them at start-up (namespace `velari`).
#pragma once

#include "runtime/qen/const_json.hpp"
#include "runtime/qen/json.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavrel {

class operation {
public:
    virtual ~operation() = default;
    // Write the operation into `target` (an empty object) as one member: its name, with the
    // object of its fields as value.
    virtual void to_json(qen::json& target) const = 0;
    // The operation's name: the key `to_json` writes and the registry knows it by. Operations
    // that are never read back through the registry may keep the empty default.
    virtual const std::string& name() const;
};

// Name → parser of the member value. Filled once at start-up, read by every snapshot build; a
// reader-writer lock keeps late registrations (tests) safe.
class operation_registry {
public:
    using parser = std::function<std::unique_ptr<operation>(const qen::const_json& value)>;

    // The process-wide registry.
    static std::shared_ptr<operation_registry> instance();
    // Replace the process-wide registry by one holding every operation of the dataset engine.
    // Holders of the previous registry keep it. Start-up calls it once.
    static void build();

    // Register (or replace) the parser of `name`.
    void add(std::string name, parser parse);
    // Parse one member of an operation line; throws unknown_operation_exception for an
    // unregistered name. A parser's own exception passes through.
    std::unique_ptr<operation> parse(std::string_view name, const qen::const_json& value) const;
    bool contains(std::string_view name) const;
    // The parser of `name`, or null.
    const parser* find(std::string_view name) const;

private:
    static void replace_instance_(std::shared_ptr<operation_registry> registry);

    struct hash : std::hash<std::string_view> {
        using is_transparent = void;
    };
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, parser, hash, std::equal_to<>> parsers_;
};

}  // namespace tavrel
