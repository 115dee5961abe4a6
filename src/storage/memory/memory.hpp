// The memory provider: objects kept in process memory, in a store shared by every reader and
// writer opened at one mem:// location for the life of the process, or in an unnamed scratch
// store (tmp://) that lives as long as the providers sharing it. Bytes are never copied: a write
// keeps the caller's buffer and a read hands out the stored one. Each store has its own lock, so
// providers may be used from any thread.
#pragma once

#include "storage/provider.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace storage {

namespace impl {

// One stored object.
struct memory_entry {
    resource_meta meta;
    base::read_buffer data;
};

// A key-ordered map of objects with its lock.
struct memory_store {
    std::mutex mutex;
    std::map<std::string, memory_entry, std::less<>> entries;
};

// The store registered under `name`, made on first use and kept until the process ends.
std::shared_ptr<memory_store> named_memory_store(const std::string& name);

}  // namespace impl

class memory_reader final : public reader {
public:
    // A reader of the named store at `location` (the mem:// URL after its scheme).
    explicit memory_reader(const std::string& location);
    memory_reader(std::shared_ptr<impl::memory_store> store, std::string root);

    async::promise<std::int64_t> length(const std::string& key) override;
    // Every object whose key starts with the prefix as text, in key order.
    async::promise<std::vector<resource_meta>> list(const std::string& prefix) override;
    async::promise<std::optional<resource_meta>> metadata(const std::string& key) override;
    // On the storage queue. The stored buffer for a range whose first or end is below 1, else
    // bytes [first, end) cut to the object.
    async::promise<base::read_buffer> read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                           fetch_options options) override;
    std::shared_ptr<reader> sub_reader(const std::string& path) override;
    std::shared_ptr<storage::writer> writer() override;

    options_map options() const override { return {}; }
    std::string url() const override { return "mem://" + root_; }
    async::promise<void> refresh_credentials() override;

private:
    // The operations once the key passed the key rule.
    async::promise<std::vector<resource_meta>> list_(const std::string& prefix);
    async::promise<std::optional<resource_meta>> metadata_(const std::string& key);
    async::promise<base::read_buffer> read_(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                            fetch_options options);

    std::shared_ptr<impl::memory_store> store_;
    std::string root_;
};

class memory_writer final : public writer {
public:
    // A writer of the named store at `location`.
    explicit memory_writer(const std::string& location);
    memory_writer(std::shared_ptr<impl::memory_store> store, std::string root);
    // A writer over a new unnamed store (tmp://).
    static std::shared_ptr<memory_writer> scratch();

    std::shared_ptr<storage::reader> reader() override;
    async::promise<bool> write(const std::string& key, const base::read_buffer& data) override;
    std::shared_ptr<writer> sub_writer(const std::string& path) override;
    async::promise<bool> remove(const std::string& key) override;
    // Remove every object under the prefix, matched by whole path segments.
    async::promise<bool> remove_prefix(const std::string& prefix) override;
    async::promise<bool> write_if_absent(const std::string& key, const base::read_buffer& data) override;

    options_map options() const override { return {}; }
    std::string url() const override { return "mem://" + root_; }
    async::promise<void> refresh_credentials() override;

private:
    bool store_(const std::string& key, const base::read_buffer& data, bool only_if_absent);

    std::shared_ptr<impl::memory_store> store_ptr_;
    std::string root_;
};

}  // namespace storage
