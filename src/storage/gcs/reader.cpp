#include "storage/gcs/reader.hpp"

#include <algorithm>

#include "runtime/async/async.hpp"
#include "runtime/base/fork.hpp"
#include "runtime/base/log.hpp"
#include "storage/gcs/errors.hpp"
#include "storage/gcs/writer.hpp"
#include "storage/queues.hpp"

namespace storage {

namespace {

std::chrono::system_clock::time_point micros(std::chrono::system_clock::time_point time) {
    return std::chrono::time_point_cast<std::chrono::microseconds>(time);
}

}  // namespace

gcs_reader::gcs_reader(const std::string& path, options_map credentials, credentials_provider refresher)
    : root_(normalize_root(path)),
      refresher_(std::move(refresher)),
      state_(gcs::make_provider_state(std::move(credentials))) {}

std::shared_ptr<gcs_reader> make_gcs_reader(const std::string& path, const options_map& credentials,
                                            credentials_provider refresher) {
    auto reader = std::make_shared<gcs_reader>(path, credentials, std::move(refresher));
    base::register_atfork_handler(reader);
    return reader;
}

async::promise<void> gcs_reader::refresh_credentials() {
    return cloud::refresh_credentials(state_, refresher_, "r", gcs::rebuild_gcs_client, base::loggers::storage_google);
}

async::promise<std::int64_t> gcs_reader::length(const std::string& key) {
    return with_checked_key<std::int64_t>(key, root_, [&] {
        // The request runs on the storage queue: the main queue only carries continuations.
        return refresh_credentials().then([state = state_, root = root_, key]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, root, key]() -> std::int64_t {
                const auto [bucket, object] = gcs::object_of(root, key);
                const auto metadata = snapshot.client->get_object_metadata(bucket, object);
                if (metadata.ok()) {
                    return std::max<std::int64_t>(metadata.value().size, 0);
                }
                // Only a missing object is absent; any other failure is an error.
                if (metadata.get_status().code == gcs::code::not_found) {
                    return -1;
                }
                map_gcs_error(metadata.get_status(), key);
            });
        });
    });
}

async::promise<std::vector<resource_meta>> gcs_reader::list(const std::string& prefix) {
    return with_checked_key<std::vector<resource_meta>>(prefix, root_, [&] {
        return refresh_credentials().then([state = state_, root = root_, prefix]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, root, prefix] {
                const auto [bucket, root_prefix] = split_bucket_path(root);
                const auto listing_prefix = collapse_slashes(root_prefix + prefix);
                std::vector<resource_meta> entries;
                std::string token;
                do {
                    auto page = snapshot.client->list_objects(bucket, listing_prefix, token);
                    if (!page.ok()) {
                        map_gcs_error(page.get_status(), prefix);
                    }
                    for (auto& object : page.value().objects) {
                        entries.push_back({object.name.substr(std::min(root_prefix.size(), object.name.size())),
                                           object.size, micros(object.updated), std::move(object.etag)});
                    }
                    token = std::move(page.value().next_page_token);
                } while (!token.empty());
                return entries;
            });
        });
    });
}

async::promise<std::optional<resource_meta>> gcs_reader::metadata(const std::string& key) {
    return with_checked_key<std::optional<resource_meta>>(key, root_, [&] {
        // The object of exactly this name: "chunk1" is found even when "chunk10" exists beside it.
        return refresh_credentials().then([state = state_, root = root_, key]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, root, key]() -> std::optional<resource_meta> {
                const auto [bucket, object] = gcs::object_of(root, key);
                auto metadata = snapshot.client->get_object_metadata(bucket, object);
                if (!metadata.ok()) {
                    if (metadata.get_status().code == gcs::code::not_found) {
                        return std::nullopt;
                    }
                    map_gcs_error(metadata.get_status(), key);
                }
                return resource_meta{key, metadata.value().size, micros(metadata.value().updated),
                                     std::move(metadata.value().etag)};
            });
        });
    });
}

async::promise<base::read_buffer> gcs_reader::read(const std::string& key, std::pair<std::int64_t, std::int64_t> range,
                                                   fetch_options options) {
    return with_checked_key<base::read_buffer>(key, root_, [&] {
        // Plain copies, not a structured binding: clang 14 cannot capture bindings in lambdas.
        const std::int64_t begin = range.first;
        const std::int64_t end = range.second;
        if (begin != 0 && begin == end) {
            return async::make_fulfilled_promise(base::read_buffer());
        }
        return refresh_credentials().then([state = state_, root = root_, key, begin, end, priority = options.priority]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue(
                [snapshot, root, key, begin, end] {
                    const auto [bucket, object] = gcs::object_of(root, key);
                    std::optional<std::pair<std::int64_t, std::int64_t>> bytes;
                    if (begin >= 0 && end > 0 && begin < end) {
                        bytes = std::make_pair(begin, end);
                    }
                    auto data = snapshot.client->read_object(bucket, object, bytes);
                    if (!data.ok()) {
                        map_gcs_error(data.get_status(), key);
                    }
                    return base::read_buffer::from_string(std::move(data.value()));
                },
                priority);
        });
    });
}

std::shared_ptr<reader> gcs_reader::sub_reader(const std::string& path) {
    check_key_inside(path, root_);
    return make_gcs_reader(root_ + "/" + path, state_->credentials_copy(), refresher_);
}

std::shared_ptr<storage::writer> gcs_reader::writer() {
    auto credentials = async::to_std_future(refresher_(state_->credentials_copy(), "w")).get();
    return make_gcs_writer(root_, credentials, refresher_);
}

options_map gcs_reader::options() const {
    return state_->credentials_copy();
}

std::string gcs_reader::url() const {
    return "gcs://" + (root_.empty() ? root_ : root_.substr(0, root_.size() - 1));
}

std::any gcs_reader::prepare() {
    state_->client.reset();
    return static_cast<const gcs_reader*>(this);
}

void gcs_reader::parent(std::any) {
    gcs::rebuild_after_fork(*state_);
}

void gcs_reader::child(std::any) {
    gcs::rebuild_after_fork(*state_);
}

}  // namespace storage
