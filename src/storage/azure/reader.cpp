#include "storage/azure/reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>

#include "runtime/async/async.hpp"
#include "runtime/base/fork.hpp"
#include "runtime/base/log.hpp"
#include "storage/azure/errors.hpp"
#include "storage/azure/writer.hpp"
#include "storage/cloud/text.hpp"
#include "storage/platform.hpp"
#include "storage/queues.hpp"

namespace storage {

namespace {

constexpr int attempts = 7;
constexpr int list_page_size = 1000;

// Attempts stop at a missing blob: trying again cannot make it appear.
bool retry_unless_missing(int, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const azure::service_error& e) {
        return !is_azure_not_found(e);
    } catch (...) {
        return true;
    }
}

// Pass a service refusal on as its storage error, naming `key`; other errors unchanged.
[[noreturn]] void rethrow_mapped(const std::exception_ptr& error, const std::string& key) {
    try {
        std::rethrow_exception(error);
    } catch (const azure::service_error& e) {
        std::rethrow_exception(map_azure_error(e, key));
    }
}

}  // namespace

azure_reader::azure_reader(std::string path, options_map credentials, credentials_provider refresher)
    : path_(std::move(path)),
      refresher_(std::move(refresher)),
      state_(azure::make_provider_state(path_, std::move(credentials))) {}

std::shared_ptr<azure_reader> make_azure_reader(const std::string& path, const options_map& credentials,
                                                credentials_provider refresher) {
    auto reader = std::make_shared<azure_reader>(path, credentials, std::move(refresher));
    base::register_atfork_handler(reader);
    return reader;
}

async::promise<void> azure_reader::refresh_credentials() {
    return cloud::refresh_credentials(
        state_, refresher_, "r",
        [path = path_](const options_map& map) { return azure::rebuild_azure_client(path, map); },
        base::loggers::storage_azure);
}

async::promise<std::int64_t> azure_reader::length(const std::string& key) {
    return with_checked_key<std::int64_t>(key, path_, [&] {
        return refresh_credentials().then([state = state_, key]() {
            const auto snapshot = state->current();
            const auto blob = azure::blob_name(snapshot.settings.root, key);
            auto attempt = [snapshot, blob](int) {
                return impl::run_on_storage_queue(
                    [snapshot, blob] { return snapshot.client->get_properties(snapshot.settings.container, blob).size; });
            };
            return async::retry(attempt, attempts, platform::storage_queue(), async::immediate_priority,
                                retry_unless_missing)
                .then_outcome([key](async::outcome<std::int64_t> result) -> std::int64_t {
                    if (result.has_value()) {
                        return std::max<std::int64_t>(std::move(result).value(), 0);
                    }
                    // Only a missing blob is absent; any other refusal is an error, not "no such key".
                    try {
                        std::rethrow_exception(result.exception());
                    } catch (const azure::service_error& e) {
                        if (is_azure_not_found(e)) {
                            return -1;
                        }
                        std::rethrow_exception(map_azure_error(e, key));
                    }
                });
        });
    });
}

async::promise<std::vector<resource_meta>> azure_reader::list(const std::string& prefix) {
    return with_checked_key<std::vector<resource_meta>>(prefix, path_, [&] {
        return refresh_credentials().then([state = state_, prefix]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, prefix] {
                const auto& root = snapshot.settings.root;
                const auto listing_prefix = collapse_slashes(root + "/" + prefix);
                std::vector<resource_meta> entries;
                std::string marker;
                try {
                    do {
                        auto page = snapshot.client->list_blobs(snapshot.settings.container, listing_prefix, marker,
                                                                list_page_size);
                        for (auto& blob : page.blobs) {
                            const bool folder = std::any_of(blob.metadata.begin(), blob.metadata.end(), [](const auto& m) {
                                return cloud::iequals(m.first, "hdi_isfolder") && m.second == "true";
                            });
                            if (blob.deleted || folder) {
                                continue;
                            }
                            entries.push_back(
                                {collapse_slashes(
                                     std::string_view(blob.name).substr(std::min(root.size(), blob.name.size()))),
                                 blob.size, std::chrono::time_point_cast<std::chrono::microseconds>(blob.last_modified),
                                 std::move(blob.etag)});
                        }
                        marker = std::move(page.next_marker);
                    } while (!marker.empty());
                } catch (const azure::service_error& e) {
                    std::rethrow_exception(map_azure_error(e, prefix));
                }
                return entries;
            });
        });
    });
}

async::promise<std::optional<resource_meta>> azure_reader::metadata(const std::string& key) {
    return with_checked_key<std::optional<resource_meta>>(key, path_, [&] {
        return refresh_credentials().then([state = state_, key]() {
            const auto snapshot = state->current();
            return impl::run_on_storage_queue([snapshot, key]() -> std::optional<resource_meta> {
                try {
                    const auto properties = snapshot.client->get_properties(snapshot.settings.container,
                                                                            azure::blob_name(snapshot.settings.root, key));
                    if (properties.blob_type != "BlockBlob") {
                        return std::nullopt;
                    }
                    return resource_meta{key, properties.size,
                                         std::chrono::time_point_cast<std::chrono::microseconds>(properties.last_modified),
                                         properties.etag};
                } catch (const azure::service_error& e) {
                    if (is_azure_not_found(e)) {
                        return std::nullopt;
                    }
                    std::rethrow_exception(map_azure_error(e, key));
                }
            });
        });
    });
}

async::promise<base::read_buffer> azure_reader::read(const std::string& key,
                                                     std::pair<std::int64_t, std::int64_t> range,
                                                     fetch_options options) {
    return with_checked_key<base::read_buffer>(key, path_, [&] {
        // Plain copies, not a structured binding: clang 14 cannot capture bindings in the lambda below.
        const std::int64_t first = range.first;
        const std::int64_t second = range.second;
        if (first != 0 && first == second) {
            return async::make_fulfilled_promise(base::read_buffer());
        }
        return refresh_credentials().then([state = state_, key, first, second, priority = options.priority]() {
            const auto snapshot = state->current();
            const auto blob = azure::blob_name(snapshot.settings.root, key);
            // (0, 0) and inverted pairs read the whole blob; (first, 0) reads from first to the end.
            std::optional<std::pair<std::int64_t, std::int64_t>> bytes;
            if (second > first) {
                bytes = std::make_pair(first, second);
            } else if (first > 0 && second == 0) {
                bytes = std::make_pair(first, std::int64_t(0));
            }
            auto attempt = [snapshot, blob, key, bytes, first, second, priority](int) {
                return async::run_on(
                    platform::storage_queue(),
                    [snapshot, blob, key, bytes, first, second] {
                        auto result = snapshot.client->download(snapshot.settings.container, blob, bytes);
                        if (first != 0 && second > first && result.announced_length != second - first) {
                            base::log_message(base::log_level::warning, base::loggers::storage_azure,
                                              "Result size is not corresponding to the requested range size for file "
                                              "'{}': {}-{} vs {}",
                                              key, first, second, result.announced_length);
                        }
                        return base::read_buffer::from_string(std::move(result.bytes));
                    },
                    priority);
            };
            return async::retry(attempt, attempts, platform::storage_queue(), priority, retry_unless_missing)
                .then_outcome([key](async::outcome<base::read_buffer> result) {
                    if (!result.has_value()) {
                        rethrow_mapped(result.exception(), key);
                    }
                    return std::move(result).value();
                });
        });
    });
}

std::shared_ptr<reader> azure_reader::sub_reader(const std::string& path) {
    check_key_inside(path, path_);
    return make_azure_reader(normalize_root(path_ + "/" + path), state_->credentials_copy(), refresher_);
}

std::shared_ptr<storage::writer> azure_reader::writer() {
    auto credentials = async::to_std_future(refresher_(state_->credentials_copy(), "w")).get();
    return make_azure_writer(path_, credentials, refresher_);
}

options_map azure_reader::options() const {
    return state_->credentials_copy();
}

std::string azure_reader::url() const {
    return "azure://" + path_;
}

std::any azure_reader::prepare() {
    state_->client.reset();
    return static_cast<const azure_reader*>(this);
}

void azure_reader::parent(std::any) {
    azure::rebuild_after_fork(*state_, path_);
}

void azure_reader::child(std::any) {
    azure::rebuild_after_fork(*state_, path_);
}

}  // namespace storage
