#include "storage/local/filesystem.hpp"

#include "runtime/base/log.hpp"
#include "storage/local/file_ops.hpp"
#include "storage/paths.hpp"
#include "storage/queues.hpp"

namespace storage {

namespace {

// The root joined with a key as given (size, metadata, read).
std::string plain_join(const std::string& root, const std::string& key) {
    if (!root.empty()) {
        check_key_inside(key, root);
    }
    return root + key;
}

// The root joined with a key whose slashes are collapsed (list, write, remove).
std::string collapsed_join(const std::string& root, const std::string& key) {
    if (!root.empty()) {
        check_key_inside(key, root);
    }
    return root + collapse_slashes(key);
}

// The root of a sub-provider; it may not leave the root it is made from.
std::string sub_root(const std::string& root, const std::string& path) {
    if (!root.empty()) {
        check_key_inside(path, root);
    }
    return root + path;
}

}  // namespace

filesystem_reader::filesystem_reader(std::string root)
    : root_(normalize_root(root)), descriptors_(std::make_shared<impl::descriptor_cache>()) {}

async::promise<std::int64_t> filesystem_reader::length(const std::string& key) {
    return impl::run_on_storage_queue([root = root_, key] { return impl::file_length(plain_join(root, key)); });
}

async::promise<std::vector<resource_meta>> filesystem_reader::list(const std::string& prefix) {
    return impl::run_on_storage_queue(
        [root = root_, prefix] { return impl::file_list(root, collapsed_join(root, prefix)); });
}

async::promise<std::optional<resource_meta>> filesystem_reader::metadata(const std::string& key) {
    return impl::run_on_storage_queue(
        [root = root_, key] { return impl::file_metadata(plain_join(root, key), key); });
}

async::promise<base::read_buffer> filesystem_reader::read(const std::string& key,
                                                          std::pair<std::int64_t, std::int64_t> range,
                                                          fetch_options options) {
    return impl::run_on_storage_queue(
        [root = root_, key, range, policy = options.memory_policy, descriptors = descriptors_] {
            base::log_message(base::log_level::debug, base::loggers::storage_local, "downloading {}", key);
            return impl::file_read(plain_join(root, key), key, range.first, range.second, policy, descriptors.get());
        },
        options.priority);
}

std::shared_ptr<reader> filesystem_reader::sub_reader(const std::string& path) {
    return std::make_shared<filesystem_reader>(sub_root(root_, path));
}

std::shared_ptr<writer> filesystem_reader::writer() {
    return std::make_shared<filesystem_writer>(root_);
}

async::promise<void> filesystem_reader::refresh_credentials() {
    return async::make_fulfilled_promise();
}

filesystem_writer::filesystem_writer(std::string root) : root_(normalize_root(root)) {}

std::shared_ptr<reader> filesystem_writer::reader() {
    return std::make_shared<filesystem_reader>(root_);
}

async::promise<bool> filesystem_writer::write(const std::string& key, const base::read_buffer& data) {
    return impl::run_on_background_queue(
        [root = root_, key, data] { return impl::file_write(collapsed_join(root, key), key, data, false); });
}

std::shared_ptr<writer> filesystem_writer::sub_writer(const std::string& path) {
    return std::make_shared<filesystem_writer>(sub_root(root_, path));
}

async::promise<bool> filesystem_writer::remove(const std::string& key) {
    return impl::run_on_background_queue(
        [root = root_, key] { return impl::file_remove(collapsed_join(root, key)); });
}

async::promise<bool> filesystem_writer::remove_prefix(const std::string& prefix) {
    return impl::run_on_background_queue(
        [root = root_, prefix] { return impl::file_remove_all(collapsed_join(root, prefix)); });
}

async::promise<bool> filesystem_writer::write_if_absent(const std::string& key, const base::read_buffer& data) {
    return impl::run_on_background_queue(
        [root = root_, key, data] { return impl::file_write(collapsed_join(root, key), key, data, true); });
}

async::promise<void> filesystem_writer::refresh_credentials() {
    return async::make_fulfilled_promise();
}

}  // namespace storage
