#include "runtime/async/std_future.hpp"
#include "runtime/base/log.hpp"
#include "storage/paths.hpp"
#include "storage/s3/s3_provider.hpp"
#include "storage/s3/s3_provider.ipp"

namespace storage {

namespace {

const std::string& logger() { return base::loggers::storage_s3; }

}  // namespace

s3_reader::s3_reader(std::string root, options_map options, credentials_provider provider,
                     std::shared_ptr<s3_provider_impl> impl)
    : s3_provider_common(std::move(root), std::move(options), std::move(provider), "r", std::move(impl)) {}

std::shared_ptr<s3_reader> s3_reader::create(const std::string& root, const options_map& options,
                                             credentials_provider provider) {
    auto made = std::make_shared<s3_reader>(normalize_root(root), options, std::move(provider), nullptr);
    made->start_(true);
    return made;
}

async::promise<std::int64_t> s3_reader::length(const std::string& key) {
    return with_checked_key<std::int64_t>(key, root_, [&] {
        return with_credentials_<std::int64_t>([impl = impl_, root = root_, key] {
            return impl->head(root, key, "head").then([key](s3::outcome<s3::object_head> head) -> std::int64_t {
                if (head.ok()) return head.value().size;
                if (is_not_found(head.error())) {
                    base::log_message(base::log_level::debug, logger(), "error in length() request for {}: {}", key,
                                      head.error().message);
                    return -1;
                }
                // Only a missing object reads as absent: a refusal or an outage is an error.
                throw_final_s3_error(head.error(), key);
            });
        });
    });
}

async::promise<std::vector<resource_meta>> s3_reader::list(const std::string& prefix) {
    return with_checked_key<std::vector<resource_meta>>(prefix, root_, [&] {
        return with_credentials_<std::vector<resource_meta>>(
            [impl = impl_, root = root_, prefix] { return impl->list_all(root, prefix); });
    });
}

async::promise<std::optional<resource_meta>> s3_reader::metadata(const std::string& key) {
    return with_checked_key<std::optional<resource_meta>>(key, root_, [&] {
        return with_credentials_<std::optional<resource_meta>>([impl = impl_, root = root_, key] {
            return impl->head(root, key, "meta").then(
                [key](s3::outcome<s3::object_head> head) -> std::optional<resource_meta> {
                    if (head.ok()) {
                        const s3::object_head& h = head.value();
                        return resource_meta{key, h.size, h.last_modified, s3::strip_quotes(h.etag)};
                    }
                    if (is_not_found(head.error())) return std::nullopt;
                    base::log_message(base::log_level::error, logger(), "error in meta() request for {}: {}", key,
                                      head.error().message);
                    throw_final_s3_error(head.error(), key);
                });
        });
    });
}

async::promise<base::read_buffer> s3_reader::read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                                  fetch_options) {
    return with_checked_key<base::read_buffer>(key, root_, [&] {
        if (range.first != 0 && range.first == range.second) {
            return async::make_fulfilled_promise(base::read_buffer());
        }
        return with_credentials_<base::read_buffer>([impl = impl_, root = root_, key, range] {
            return impl->get(root, key, range).then([key](s3::outcome<std::string> body) {
                if (!body.ok()) throw_final_s3_error(body.error(), key);
                return base::read_buffer::from_string(std::move(body.value()));
            });
        });
    });
}

async::promise<bool> s3_reader::exists(const std::string& key) {
    return metadata(key).then([](std::optional<resource_meta> meta) { return meta.has_value(); });
}

std::shared_ptr<reader> s3_reader::sub_reader(const std::string& path) {
    check_key_inside(path, root_);
    return create(root_ + "/" + path, options(), credentials_provider_);
}

std::shared_ptr<storage::writer> s3_reader::writer() {
    options_map write_options = options();
    if (credentials_provider_) {
        write_options = async::to_std_future(credentials_provider_(write_options, "w")).get();
    }
    return s3_writer::create(root_, write_options, credentials_provider_);
}

}  // namespace storage
