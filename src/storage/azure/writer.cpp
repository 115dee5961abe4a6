#include "storage/azure/writer.hpp"

#include <algorithm>

#include "runtime/async/async.hpp"
#include "runtime/base/fork.hpp"
#include "runtime/base/log.hpp"
#include "storage/azure/errors.hpp"
#include "storage/azure/reader.hpp"
#include "storage/cloud/provider_helpers.hpp"
#include "storage/errors.hpp"
#include "storage/platform.hpp"
#include "storage/queues.hpp"

namespace storage {

namespace {

constexpr std::size_t batch_limit = 256;

// Delete the listed blobs (paths relative to `root`), deepest first, in batches of at most 256.
// Sub-requests that fail are reported together once every batch was sent.
bool delete_listed(const azure::provider_state::snapshot& snapshot, std::vector<resource_meta> entries) {
    if (entries.empty()) {
        return true;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const resource_meta& a, const resource_meta& b) { return a.path.size() > b.path.size(); });
    std::string failed;
    for (std::size_t begin = 0; begin < entries.size(); begin += batch_limit) {
        const auto end = std::min(entries.size(), begin + batch_limit);
        std::vector<std::string> blobs;
        for (auto i = begin; i < end; ++i) {
            blobs.push_back(azure::blob_name(snapshot.settings.root, entries[i].path));
        }
        std::vector<azure::batch_reply_part> replies;
        try {
            replies = snapshot.client->delete_batch(snapshot.settings.container, blobs);
        } catch (const azure::service_error& e) {
            throw writer_error("", e.status, e.service_message);
        }
        for (std::size_t i = 0; i < replies.size(); ++i) {
            if (replies[i].status != 202 && replies[i].status != 200) {
                if (!replies[i].message.empty()) {
                    base::log_error(base::loggers::storage_azure, replies[i].message);
                }
                failed += entries[begin + i].path + ", ";
            }
        }
    }
    if (!failed.empty()) {
        const auto message = "Failed to delete blobs: " + failed;
        base::log_error(base::loggers::storage_azure, message);
        throw writer_error("", 0, message);
    }
    return true;
}

}  // namespace

azure_writer::azure_writer(std::string path, options_map credentials, credentials_provider refresher)
    : path_(std::move(path)),
      refresher_(std::move(refresher)),
      state_(azure::make_provider_state(path_, std::move(credentials))) {}

std::shared_ptr<azure_writer> make_azure_writer(const std::string& path, const options_map& credentials,
                                                credentials_provider refresher) {
    auto writer = std::make_shared<azure_writer>(path, credentials, std::move(refresher));
    base::register_atfork_handler(writer);
    return writer;
}

async::promise<void> azure_writer::refresh_credentials() {
    return cloud::refresh_credentials(
        state_, refresher_, "w",
        [path = path_](const options_map& map) { return azure::rebuild_azure_client(path, map); },
        base::loggers::storage_azure);
}

std::shared_ptr<storage::reader> azure_writer::reader() {
    return make_azure_reader(path_, state_->credentials_copy(), refresher_);
}

async::promise<bool> azure_writer::upload_(const std::string& key, const base::read_buffer& data, bool if_absent) {
    return with_checked_key<bool>(key, path_, [&] {
        return refresh_credentials().then([state = state_, key, data, if_absent]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, key, data, if_absent] {
                const auto blob = azure::blob_name(snapshot.settings.root, key);
                try {
                    snapshot.client->upload(snapshot.settings.container, blob, data.string_view(), if_absent);
                } catch (const azure::service_error& e) {
                    if (if_absent && (e.code == "BlobAlreadyExists" || e.status == 409 || e.status == 412)) {
                        return false;
                    }
                    std::rethrow_exception(map_azure_error(e, blob));
                }
                return true;
            });
        });
    });
}

async::promise<bool> azure_writer::write(const std::string& key, const base::read_buffer& data) {
    return upload_(key, data, false);
}

async::promise<bool> azure_writer::write_if_absent(const std::string& key, const base::read_buffer& data) {
    return upload_(key, data, true);
}

std::shared_ptr<writer> azure_writer::sub_writer(const std::string& path) {
    check_key_inside(path, path_);
    // Joined with "/", as sub_reader does: "x" under acct/cont/ds is acct/cont/ds/x, not acct/cont/dsx.
    return make_azure_writer(normalize_root(path_ + "/" + path), state_->credentials_copy(), refresher_);
}

async::promise<bool> azure_writer::remove(const std::string& key) {
    return with_checked_key<bool>(key, path_, [&] {
        return refresh_credentials().then([state = state_, key]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, key] {
                const auto blob = azure::blob_name(snapshot.settings.root, key);
                try {
                    return snapshot.client->delete_blob(snapshot.settings.container, blob);
                } catch (const azure::service_error& e) {
                    std::rethrow_exception(map_azure_error(e, blob));
                }
            });
        });
    });
}

async::promise<bool> azure_writer::remove_prefix(const std::string& prefix) {
    return with_checked_key<bool>(prefix, path_, [&] {
        return cloud::list_for_removal(refresh_credentials(), reader(), prefix)
            .then([state = state_](std::vector<resource_meta> listed) {
                const auto snapshot = state->current();
                return impl::run_on_storage_queue([snapshot, listed = std::move(listed)]() mutable {
                    return delete_listed(snapshot, std::move(listed));
                });
            });
    });
}

options_map azure_writer::options() const {
    return state_->credentials_copy();
}

std::string azure_writer::url() const {
    return "azure://" + path_;
}

std::any azure_writer::prepare() {
    state_->client.reset();
    return static_cast<const azure_writer*>(this);
}

void azure_writer::parent(std::any) {
    azure::rebuild_after_fork(*state_, path_);
}

void azure_writer::child(std::any) {
    azure::rebuild_after_fork(*state_, path_);
}

}  // namespace storage
