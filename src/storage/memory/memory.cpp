#include "storage/memory/memory.hpp"

#include "storage/paths.hpp"
#include "storage/queues.hpp"

#include <algorithm>

namespace storage {

namespace impl {

std::shared_ptr<memory_store> named_memory_store(const std::string& name) {
    static std::mutex registry_mutex;
    static std::map<std::string, std::shared_ptr<memory_store>, std::less<>> registry;
    const std::lock_guard lock(registry_mutex);
    auto& store = registry[name];
    if (!store) {
        store = std::make_shared<memory_store>();
    }
    return store;
}

}  // namespace impl

namespace {

std::string compose(const std::string& root, const std::string& key) {
    return collapse_slashes(root + "/" + key);
}

std::string sub_root(const std::string& root, const std::string& path) {
    return normalize_root(root + "/" + path);
}

}  // namespace

memory_reader::memory_reader(const std::string& location)
    : memory_reader(impl::named_memory_store(location), location) {}

memory_reader::memory_reader(std::shared_ptr<impl::memory_store> store, std::string root)
    : store_(std::move(store)), root_(std::move(root)) {}

async::promise<std::int64_t> memory_reader::length(const std::string& key) {
    return with_checked_key<std::int64_t>(key, root_, [&] {
        const std::lock_guard lock(store_->mutex);
        const auto found = store_->entries.find(compose(root_, key));
        return async::make_fulfilled_promise<std::int64_t>(found == store_->entries.end() ? -1
                                                                                          : found->second.meta.size);
    });
}

async::promise<std::vector<resource_meta>> memory_reader::list(const std::string& prefix) {
    return with_checked_key<std::vector<resource_meta>>(prefix, root_, [&] { return list_(prefix); });
}

async::promise<std::vector<resource_meta>> memory_reader::list_(const std::string& prefix) {
    const std::string start = compose(root_, prefix);
    std::vector<resource_meta> found;
    const std::lock_guard lock(store_->mutex);
    for (auto it = store_->entries.lower_bound(start); it != store_->entries.end() && it->first.starts_with(start);
         ++it) {
        resource_meta meta = it->second.meta;
        meta.path.erase(0, std::min(root_.size(), meta.path.size()));
        found.push_back(std::move(meta));
    }
    return async::make_fulfilled_promise(std::move(found));
}

async::promise<std::optional<resource_meta>> memory_reader::metadata(const std::string& key) {
    return with_checked_key<std::optional<resource_meta>>(key, root_, [&] { return metadata_(key); });
}

async::promise<std::optional<resource_meta>> memory_reader::metadata_(const std::string& key) {
    const std::lock_guard lock(store_->mutex);
    const auto found = store_->entries.find(compose(root_, key));
    if (found == store_->entries.end()) {
        return async::make_fulfilled_promise(std::optional<resource_meta>());
    }
    resource_meta meta = found->second.meta;
    meta.path = key;
    return async::make_fulfilled_promise(std::optional<resource_meta>(std::move(meta)));
}

async::promise<base::read_buffer> memory_reader::read(const std::string& key,
                                                      std::pair<std::int64_t, std::int64_t> range,
                                                      fetch_options options) {
    return with_checked_key<base::read_buffer>(key, root_, [&] { return read_(key, range, options); });
}

async::promise<base::read_buffer> memory_reader::read_(const std::string& key,
                                                       std::pair<std::int64_t, std::int64_t> range,
                                                       fetch_options options) {
    return impl::run_on_storage_queue(
        [store = store_, full = compose(root_, key), key, range] {
            base::read_buffer data;
            {
                const std::lock_guard lock(store->mutex);
                const auto found = store->entries.find(full);
                if (found == store->entries.end()) {
                    throw storage_key_not_found("{} ", key);
                }
                data = found->second.data;
            }
            if (range.first < 1 || range.second < 1) {
                return data;
            }
            const auto size = static_cast<std::int64_t>(data.size());
            const auto end = std::min(range.second, size);
            const auto first = std::min(range.first, end);
            return data.subrange(static_cast<std::size_t>(first), static_cast<std::size_t>(end));
        },
        options.priority);
}

std::shared_ptr<reader> memory_reader::sub_reader(const std::string& path) {
    check_key_inside(path, root_);
    return std::make_shared<memory_reader>(store_, sub_root(root_, path));
}

std::shared_ptr<writer> memory_reader::writer() {
    return std::make_shared<memory_writer>(store_, root_);
}

async::promise<void> memory_reader::refresh_credentials() {
    return async::make_fulfilled_promise();
}

memory_writer::memory_writer(const std::string& location)
    : memory_writer(impl::named_memory_store(location), location) {}

memory_writer::memory_writer(std::shared_ptr<impl::memory_store> store, std::string root)
    : store_ptr_(std::move(store)), root_(std::move(root)) {}

std::shared_ptr<memory_writer> memory_writer::scratch() {
    return std::make_shared<memory_writer>(std::make_shared<impl::memory_store>(), std::string());
}

std::shared_ptr<reader> memory_writer::reader() {
    return std::make_shared<memory_reader>(store_ptr_, root_);
}

bool memory_writer::store_(const std::string& key, const base::read_buffer& data, bool only_if_absent) {
    const std::string full = compose(root_, key);
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    impl::memory_entry entry{{full, static_cast<std::int64_t>(data.size()), now, "mem"}, data};
    const std::lock_guard lock(store_ptr_->mutex);
    if (only_if_absent) {
        return store_ptr_->entries.try_emplace(full, std::move(entry)).second;
    }
    store_ptr_->entries.insert_or_assign(full, std::move(entry));
    return true;
}

async::promise<bool> memory_writer::write(const std::string& key, const base::read_buffer& data) {
    return with_checked_key<bool>(key, root_, [&] { return async::make_fulfilled_promise(store_(key, data, false)); });
}

async::promise<bool> memory_writer::write_if_absent(const std::string& key, const base::read_buffer& data) {
    return with_checked_key<bool>(key, root_, [&] { return async::make_fulfilled_promise(store_(key, data, true)); });
}

std::shared_ptr<writer> memory_writer::sub_writer(const std::string& path) {
    check_key_inside(path, root_);
    return std::make_shared<memory_writer>(store_ptr_, sub_root(root_, path));
}

async::promise<bool> memory_writer::remove(const std::string& key) {
    return with_checked_key<bool>(key, root_, [&] {
        const std::lock_guard lock(store_ptr_->mutex);
        return async::make_fulfilled_promise(store_ptr_->entries.erase(compose(root_, key)) > 0);
    });
}

async::promise<bool> memory_writer::remove_prefix(const std::string& prefix) {
    return with_checked_key<bool>(prefix, root_, [&] {
        const std::string start = compose(root_, prefix);
        const std::lock_guard lock(store_ptr_->mutex);
        auto& entries = store_ptr_->entries;
        for (auto it = entries.lower_bound(start); it != entries.end() && it->first.starts_with(start);) {
            it = has_path_prefix(it->first, start) ? entries.erase(it) : std::next(it);
        }
        return async::make_fulfilled_promise(true);
    });
}

async::promise<void> memory_writer::refresh_credentials() {
    return async::make_fulfilled_promise();
}

}  // namespace storage
