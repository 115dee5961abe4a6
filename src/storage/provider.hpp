// The storage interface: `storage::reader` reads the objects under one root of a storage
// location, `storage::writer` stores and removes them. Every provider (local folder, memory,
// HTTP, linked data, the cloud backends) implements these two classes; datasets, the operation
// log, chunk files and indexes hold providers only through them. Keys and prefixes are relative
// to the root, with "/" between path components.
//
// Asynchronous operations return at once and deliver results and errors through their promise;
// continuations run on the main queue. The synchronous ones (sub_reader, writer, reader,
// sub_writer, options, url) throw. Providers are shared objects and may be called from any thread.
#pragma once

#include "runtime/async/promise.hpp"
#include "runtime/base/buffer.hpp"
#include "runtime/base/fork.hpp"
#include "storage/paths.hpp"
#include "storage/types.hpp"

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace storage {

class reader;
class writer;

// The callable through which a cloud provider asks for fresh credentials: (current options,
// mode "r" or "w") → the new options.
using credentials_provider =
    std::function<async::promise<options_map>(const options_map& options, const std::string& mode)>;

// What every reader and writer has: fork hooks, a description and a credential refresh.
// Providers that own clients or threads override the hooks and register with the fork registry
// (base::register_atfork_handler) when they are made; the others keep these do-nothing hooks.
class provider_base : public base::atfork_handler {
public:
    ~provider_base() override;

    std::any prepare() override { return {}; }
    void parent(std::any) override {}
    void child(std::any) override {}

    // The settings the provider was made with. They may hold secrets: never log them.
    virtual options_map options() const = 0;
    // The provider's location; with options() it is enough to open an equivalent provider again.
    virtual std::string url() const = 0;
    // Make sure the credentials are valid before a request; completed at once where there are none.
    virtual async::promise<void> refresh_credentials() = 0;
};

// `op()`, run only when `key` passes the key rule under `root` (check_key_inside); a refused key
// gives a promise failed with storage::invalid_key, and no request is made. Every provider's
// operations on keys and prefixes go through this.
template <class T, class Op>
async::promise<T> with_checked_key(std::string_view key, std::string_view root, Op&& op) {
    try {
        check_key_inside(key, root);
    } catch (...) {
        return async::make_error_promise<T>(std::current_exception());
    }
    return std::forward<Op>(op)();
}

class reader : public virtual provider_base {
public:
    // Size of the object in bytes, or -1 when it does not exist.
    virtual async::promise<std::int64_t> length(const std::string& key) = 0;
    // Every object under the prefix, with paths relative to the root.
    virtual async::promise<std::vector<resource_meta>> list(const std::string& prefix) = 0;
    // The object's description; empty when it does not exist.
    virtual async::promise<std::optional<resource_meta>> metadata(const std::string& key) = 0;
    // The object's bytes: (0, 0) reads it whole, (first, end) with 0 < first < end reads
    // [first, end); other pairs as the provider documents.
    virtual async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                                   fetch_options options) = 0;
    // Whether the object exists: length() >= 0. A failing length() fails it.
    virtual async::promise<bool> exists(const std::string& key);
    // A reader of the same kind rooted at the sub-path.
    virtual std::shared_ptr<reader> sub_reader(const std::string& path) = 0;
    // A writer over the same root; empty where the kind cannot write.
    virtual std::shared_ptr<storage::writer> writer() = 0;
};

class writer : public virtual provider_base {
public:
    // A reader over the same root.
    virtual std::shared_ptr<storage::reader> reader() = 0;
    // Store the bytes under the key, replacing an existing object; true when stored.
    virtual async::promise<bool> write(const std::string& key, const base::read_buffer& data) = 0;
    // A writer of the same kind rooted at the sub-path.
    virtual std::shared_ptr<writer> sub_writer(const std::string& path) = 0;
    // Remove one object; false when there was none (or the provider could not remove it).
    virtual async::promise<bool> remove(const std::string& key) = 0;
    // Remove every object under the prefix, matched by whole path segments.
    virtual async::promise<bool> remove_prefix(const std::string& prefix) = 0;
    // Store the bytes only when the key holds no object yet: true when this call created it,
    // false when an object was already there (it is left unchanged). Providers with an atomic
    // form override this; the default checks, writes and reads back, which two racing
    // creators can both pass only if they wrote the same bytes.
    virtual async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data);
};

}  // namespace storage
