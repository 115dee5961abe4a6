#include "runtime/async/join.hpp"
#include "runtime/base/log.hpp"
#include "storage/paths.hpp"
#include "storage/s3/s3_provider.hpp"
#include "storage/s3/s3_provider.ipp"

namespace storage {

namespace {

const std::string& logger() { return base::loggers::storage_s3; }

}  // namespace

s3_writer::s3_writer(std::string root, options_map options, credentials_provider provider,
                     std::shared_ptr<s3_provider_impl> impl)
    : s3_provider_common(std::move(root), std::move(options), std::move(provider), "w", std::move(impl)) {}

std::shared_ptr<s3_writer> s3_writer::create(const std::string& root, const options_map& options,
                                             credentials_provider provider) {
    auto made = std::make_shared<s3_writer>(root, options, std::move(provider), nullptr);
    made->start_(true);
    return made;
}

std::shared_ptr<storage::reader> s3_writer::reader() {
    auto made = std::make_shared<s3_reader>(normalize_root(root_), options(), credentials_provider_,
                                            impl_->share_clients());
    made->start_(false);
    return made;
}

async::promise<bool> s3_writer::write(const std::string& key, const base::read_buffer& data) {
    return with_checked_key<bool>(key, root_, [&] {
        return with_credentials_<bool>([impl = impl_, root = root_, key, data] {
            return impl->put(root, key, data, false).then([key](s3::outcome<s3::done> put) {
                if (!put.ok()) {
                    base::log_message(base::log_level::error, logger(), "error writing file {}: {}", key,
                                      put.error().message);
                    throw_final_s3_error(put.error(), key);
                }
                return true;
            });
        });
    });
}

async::promise<bool> s3_writer::write_if_absent(const std::string& key, const base::read_buffer& data) {
    return with_checked_key<bool>(key, root_, [&] {
        return with_credentials_<bool>([impl = impl_, root = root_, key, data] {
            return impl->put(root, key, data, true).then([key](s3::outcome<s3::done> put) {
                if (put.ok()) return true;
                if (put.error().type == s3_error_type::precondition_failed) return false;
                base::log_message(base::log_level::error, logger(), "error writing file {}: {}", key, put.error().message);
                throw_final_s3_error(put.error(), key);
            });
        });
    });
}

std::shared_ptr<storage::writer> s3_writer::sub_writer(const std::string& path) {
    check_key_inside(path, root_);
    return create(normalize_root(root_ + "/" + path), options(), credentials_provider_);
}

async::promise<bool> s3_writer::remove(const std::string& key) {
    return with_checked_key<bool>(key, root_, [&] {
        return with_credentials_<bool>([impl = impl_, root = root_, key] {
            return impl->remove(root, key).then([key](s3::outcome<s3::done> removed) {
                if (!removed.ok()) throw_final_s3_error(removed.error(), key);
                return true;
            });
        });
    });
}

async::promise<bool> s3_writer::remove_prefix(const std::string& prefix) {
    return with_checked_key<bool>(prefix, root_, [&] {
        // The listing matches the plain key prefix; only whole path segments are removed.
        auto lister = reader();
        return with_credentials_<bool>([impl = impl_, root = root_, prefix, lister] {
            return lister->list(prefix).then([impl, root, prefix, lister](std::vector<resource_meta> entries) {
                std::vector<async::promise<bool>> deletes;
                for (const resource_meta& entry : entries) {
                    if (!has_path_prefix(entry.path, prefix)) continue;
                    deletes.push_back(impl->remove(root, entry.path).then([prefix](s3::outcome<s3::done> removed) {
                        if (!removed.ok()) throw_final_s3_error(removed.error(), prefix);
                        return true;
                    }));
                }
                return async::combine_all(std::move(deletes)).then([](std::vector<bool>) { return true; });
            });
        });
    });
}

}  // namespace storage
