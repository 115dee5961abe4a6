#include "storage/gcs/writer.hpp"

#include "runtime/async/async.hpp"
#include "runtime/base/fork.hpp"
#include "runtime/base/log.hpp"
#include "storage/cloud/provider_helpers.hpp"
#include "storage/gcs/errors.hpp"
#include "storage/gcs/reader.hpp"
#include "storage/queues.hpp"

namespace storage {

gcs_writer::gcs_writer(const std::string& path, options_map credentials, credentials_provider refresher)
    : root_(normalize_root(path)),
      refresher_(std::move(refresher)),
      state_(gcs::make_provider_state(std::move(credentials))) {}

std::shared_ptr<gcs_writer> make_gcs_writer(const std::string& path, const options_map& credentials,
                                            credentials_provider refresher) {
    auto writer = std::make_shared<gcs_writer>(path, credentials, std::move(refresher));
    base::register_atfork_handler(writer);
    return writer;
}

async::promise<void> gcs_writer::refresh_credentials() {
    return cloud::refresh_credentials(state_, refresher_, "w", gcs::rebuild_gcs_client, base::loggers::storage_google);
}

std::shared_ptr<storage::reader> gcs_writer::reader() {
    return make_gcs_reader(root_, state_->credentials_copy(), refresher_);
}

async::promise<bool> gcs_writer::upload_(const std::string& key, const base::read_buffer& data, bool if_absent) {
    return with_checked_key<bool>(key, root_, [&] {
        return refresh_credentials().then([state = state_, root = root_, key, data, if_absent]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, root, key, data, if_absent] {
                const auto [bucket, object] = gcs::object_of(root, key);
                const auto stored = snapshot.client->insert_object(bucket, object, data.string_view(), if_absent);
                if (!stored.ok()) {
                    if (if_absent && stored.get_status().code == gcs::code::already_exists) {
                        return false;
                    }
                    map_gcs_error(stored.get_status(), bucket + "/" + object);
                }
                return true;
            });
        });
    });
}

async::promise<bool> gcs_writer::write(const std::string& key, const base::read_buffer& data) {
    return upload_(key, data, false);
}

async::promise<bool> gcs_writer::write_if_absent(const std::string& key, const base::read_buffer& data) {
    return upload_(key, data, true);
}

std::shared_ptr<writer> gcs_writer::sub_writer(const std::string& path) {
    check_key_inside(path, root_);
    // Joined with "/", as the reader's sub_reader does: "x" under bkt/ds is bkt/ds/x, not bkt/dsx.
    return make_gcs_writer(root_ + "/" + path, state_->credentials_copy(), refresher_);
}

async::promise<bool> gcs_writer::remove(const std::string& key) {
    return with_checked_key<bool>(key, root_, [&] {
        return refresh_credentials().then([state = state_, root = root_, key]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, root, key] {
                const auto [bucket, object] = gcs::object_of(root, key);
                if (const auto deleted = snapshot.client->delete_object(bucket, object); !deleted.ok()) {
                    map_gcs_error(deleted, key);
                }
                return true;
            });
        });
    });
}

async::promise<bool> gcs_writer::remove_prefix(const std::string& prefix) {
    return with_checked_key<bool>(prefix, root_, [&] {
        return cloud::list_for_removal(refresh_credentials(), reader(), prefix)
            .then([state = state_, root = root_](std::vector<resource_meta> listed) {
                const auto snapshot = state->current();
                // One deletion at a time; a failed one is logged and reported by the result false.
                return impl::run_on_storage_queue([snapshot, root, listed = std::move(listed)] {
                    bool all = true;
                    for (const auto& entry : listed) {
                        const auto [bucket, object] = gcs::object_of(root, entry.path);
                        if (const auto deleted = snapshot.client->delete_object(bucket, object); !deleted.ok()) {
                            base::log_message(base::log_level::warning, base::loggers::storage_google,
                                              "Cannot delete {}: {}", entry.path, deleted.message);
                            all = false;
                        }
                    }
                    return all;
                });
            });
    });
}

options_map gcs_writer::options() const {
    return state_->credentials_copy();
}

std::string gcs_writer::url() const {
    return "gcs://" + (root_.empty() ? root_ : root_.substr(0, root_.size() - 1));
}

std::any gcs_writer::prepare() {
    state_->client.reset();
    return static_cast<const gcs_writer*>(this);
}

void gcs_writer::parent(std::any) {
    gcs::rebuild_after_fork(*state_);
}

void gcs_writer::child(std::any) {
    gcs::rebuild_after_fork(*state_);
}

}  // namespace storage
