#include "storage/s3/provider_impl.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "runtime/async/chain.hpp"
#include "runtime/async/retry.hpp"
#include "runtime/base/log.hpp"
#include "runtime/base/system.hpp"
#include "storage/cloud/retry.hpp"
#include "storage/errors.hpp"
#include "storage/queues.hpp"
#include "storage/s3/location.hpp"

namespace storage {

namespace {

using clock = std::chrono::system_clock;

const std::string& logger() { return base::loggers::storage_s3; }

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The pause before attempt `attempt` (from 1): doubling from the first pause, capped, less up to
// a quarter of jitter so that many failing requests do not retry in step.
std::chrono::milliseconds backoff(int attempt) {
    const cloud::retry_settings settings{s3_provider_impl::attempts - 1, s3_provider_impl::first_backoff,
                                        s3_provider_impl::max_backoff, std::chrono::milliseconds(0)};
    const auto delay = cloud::retry_delay(settings, attempt - 1);
    std::uniform_int_distribution<long> jitter(0, delay.count() / 4);
    return delay - std::chrono::milliseconds(jitter(base::random_engine()));
}

s3::client_config config_for(const std::string& region, const options_map& options) {
    s3::client_config config;
    config.region = region;
    if (const auto endpoint = options.find("endpoint_url"); endpoint != options.end()) {
        config.endpoint = endpoint->second;
    } else if (std::string s3 = env("AWS_ENDPOINT_URL_S3"); !s3.empty()) {
        config.endpoint = s3;
    } else {
        config.endpoint = env("AWS_ENDPOINT_URL");  // empty: the public endpoint of the region
    }
    config.ca_file = s3_ca_file(options);
    return config;
}

// The debug line of a failed attempt that is tried again, by request kind.
const char* retry_text(std::string_view name) {
    if (name == "get") return "S3: Retryable failure for get() {}";
    if (name == "put") return "S3: Retryable failure for put() {}";
    if (name == "delete") return "S3: Retryable failure for delete() {}";
    if (name == "meta") return "retryable failure for meta() {}";
    if (name == "head") return "retryable failure for head() {}";
    return "retryable failure for list() {}";
}

}  // namespace

std::string s3_ca_file(const options_map& options) {
    if (std::string bundle = env("AWS_CA_BUNDLE"); !bundle.empty()) return bundle;
    if (const auto file = options.find("ca_file"); file != options.end() && !file->second.empty()) {
        return file->second;
    }
    // A "ca_path" folder is not supported by the transfer layer; the system bundle stands in.
    return base::find_ca_bundle();
}

std::optional<clock::time_point> parse_expiration(const options_map& options) {
    const auto found = options.find("expiration");
    if (found == options.end()) return std::nullopt;
    const char* text = found->second.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long seconds = std::strtoull(text, &end, 10);
    if (end == text) return std::nullopt;  // no digits: no expiry
    // The clock counts finer than seconds: beyond its range the value does not fit either.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(clock::duration::max()).count();
    if (errno == ERANGE || seconds > static_cast<unsigned long long>(limit)) {
        return clock::now() + std::chrono::hours(1);
    }
    return clock::time_point(std::chrono::seconds(static_cast<long long>(seconds)));
}

std::string discover_bucket_region(const std::string& root, const options_map& options) {
    const s3::root_location location = s3::split_root(root);
    if (location.bucket.empty()) return "us-east-1";
    try {
        // Ask the configured endpoint: a store that speaks the protocol elsewhere must not have
        // its bucket names and keys sent to the public service.
        const s3::client_config config = config_for("us-east-1", options);
        s3::client probe(config, s3::make_credentials_source(options, config.endpoint));
        auto region = probe.bucket_region(location.bucket);
        if (region.ok()) return region.value();
        base::log_message(base::log_level::debug, logger(), "region of bucket {} not found: {}", location.bucket,
                          region.error().message);
    } catch (const std::exception& e) {
        base::log_message(base::log_level::debug, logger(), "region of bucket {} not found: {}", location.bucket,
                          e.what());
    }
    return "us-east-1";
}

s3_provider_impl::client_ptr s3_provider_impl::create_client(const std::string& root, options_map& options) {
    const auto region = options.find("region_name");
    if (region == options.end() || region->second.empty()) {
        options["region_name"] = discover_bucket_region(root, options);
    }
    const auto expiry = parse_expiration(options);
    {
        std::lock_guard guard(lock_);
        has_expiration_ = expiry.has_value();
        expiration_ = expiry.value_or(clock::time_point{});
    }
    s3::client_config config = config_for(options.at("region_name"), options);
    auto credentials = s3::make_credentials_source(options, config.endpoint);
    return std::make_shared<const s3::client>(std::move(config), std::move(credentials));
}

s3_provider_impl::client_ptr s3_provider_impl::current_client() const {
    std::lock_guard guard(lock_);
    client_ptr chosen = refreshed_client_ ? refreshed_client_ : client_;
    if (!chosen) {
        throw storage_other_error("[S3] No client: it could not be rebuilt after a fork");
    }
    return chosen;
}

void s3_provider_impl::set_client(client_ptr c) {
    std::lock_guard guard(lock_);
    client_ = std::move(c);
}

void s3_provider_impl::rotate_in(client_ptr c) {
    std::lock_guard guard(lock_);
    if (refreshed_client_) client_ = std::move(refreshed_client_);
    refreshed_client_ = std::move(c);
}

std::shared_ptr<s3_provider_impl> s3_provider_impl::share_clients() const {
    auto copy = std::make_shared<s3_provider_impl>();
    std::lock_guard guard(lock_);
    copy->client_ = client_;
    copy->refreshed_client_ = refreshed_client_;
    copy->expiration_ = expiration_;
    copy->has_expiration_ = has_expiration_;
    return copy;
}

std::optional<cloud::expiry_time> s3_provider_impl::expiry() const {
    std::lock_guard guard(lock_);
    if (!has_expiration_) return std::nullopt;
    return std::chrono::time_point_cast<std::chrono::microseconds>(expiration_);
}

void s3_provider_impl::prepare_fork() {
    // Not held across the fork: the platform's teardown, which runs after this hook, waits for
    // running requests, and those take the lock to choose their client.
    std::lock_guard guard(lock_);
    client_.reset();
}

void s3_provider_impl::after_fork(const std::string& root, options_map& options, bool in_child) {
    if (in_child) {
        // A thread of the parent may have held the lock at the fork; it does not exist here.
        new (&lock_) std::mutex;
    }
    try {
        set_client(create_client(root, options));
    } catch (const std::exception& e) {
        // Requests then use the refreshed client, or fail clearly when there is none.
        base::log_message(base::log_level::error, logger(), "cannot rebuild the S3 client after fork: {}", e.what());
    }
}

void throw_final_s3_error(const s3_error& error, const std::string& key) {
    if (is_expired_token(error)) throw expired_token_exception();
    throw_s3_error(error, key);
}

template <class T, class F>
async::promise<s3::outcome<T>> s3_provider_impl::request_(const char* name, std::string key, F call) const {
    auto self = shared_from_this();
    auto attempt = [self, name, key, call](int number) {
        return impl::run_on_storage_queue([self, name, key, call, number]() -> s3::outcome<T> {
            if (number > 0) {
                // Blocks this worker only for the pause; the attempts of one request never wait
                // for another task of the queue.
                std::this_thread::sleep_for(backoff(number));
            }
            s3::outcome<T> out = call(*self->current_client());
            if (!out.ok() && is_retryable_s3_error(out.error())) {
                base::log_text(base::log_level::debug, logger(), fmt::format(fmt::runtime(retry_text(name)), key));
                throw_s3_error(out.error(), key);
            }
            return out;
        });
    };
    // Only what may pass is tried again: the mapped S3 failures say so in their details; other
    // storage errors (no usable credentials, a malformed reply) are final.
    auto should_retry = [](int, const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const storage::exception& e) {
            const auto retryable = e.details().find("retryable");
            return retryable != e.details().end() && retryable->second == "true";
        } catch (...) {
            return true;  // the transfer itself failed unexpectedly
        }
    };
    return async::retry(std::move(attempt), attempts, platform::storage_queue(), async::immediate_priority,
                        should_retry);
}

async::promise<s3::outcome<std::string>> s3_provider_impl::get(const std::string& root, const std::string& key,
                                                               std::pair<std::int64_t, std::int64_t> range) const {
    const s3::object_location at = s3::locate(s3::split_root(root), key);
    return request_<std::string>("get", key, [at, range](const s3::client& c) {
        return c.get_object(at.bucket, at.key, range);
    });
}

async::promise<s3::outcome<s3::object_head>> s3_provider_impl::head(const std::string& root, const std::string& key,
                                                                    const char* name) const {
    const s3::object_location at = s3::locate(s3::split_root(root), key);
    return request_<s3::object_head>(name, key, [at](const s3::client& c) { return c.head_object(at.bucket, at.key); });
}

async::promise<s3::outcome<s3::list_page>> s3_provider_impl::list_page(const std::string& root,
                                                                      const std::string& prefix,
                                                                      const std::string& token) const {
    const s3::object_location at = s3::locate(s3::split_root(root), prefix);
    return request_<s3::list_page>("list", prefix, [at, token](const s3::client& c) {
        return c.list_objects(at.bucket, at.key, token);
    });
}

async::promise<s3::outcome<s3::done>> s3_provider_impl::put(const std::string& root, const std::string& key,
                                                            const base::read_buffer& data, bool only_if_absent) const {
    const s3::object_location at = s3::locate(s3::split_root(root), key);
    return request_<s3::done>("put", key, [at, data, only_if_absent](const s3::client& c) {
        return c.put_object(at.bucket, at.key,
                            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), only_if_absent);
    });
}

async::promise<s3::outcome<s3::done>> s3_provider_impl::remove(const std::string& root, const std::string& key) const {
    const s3::object_location at = s3::locate(s3::split_root(root), key);
    return request_<s3::done>("delete", key, [at](const s3::client& c) { return c.delete_object(at.bucket, at.key); });
}

namespace {

struct listing {
    std::shared_ptr<const s3_provider_impl> impl;
    std::string root;
    std::string prefix;
    std::string strip;  // what precedes a path relative to the root in an object key
    std::string bucket_prefix;  // under a root without bucket, listed paths start with the bucket
    std::vector<resource_meta> entries;
};

async::promise<std::vector<resource_meta>> next_page(std::shared_ptr<listing> state, std::string token) {
    return state->impl->list_page(state->root, state->prefix, token)
        .then([state](s3::outcome<s3::list_page> page) -> async::promise<std::vector<resource_meta>> {
            if (!page.ok()) {
                base::log_message(base::log_level::debug, logger(), "error in list() for {}: {}", state->prefix,
                                  page.error().message);
                throw_final_s3_error(page.error(), state->prefix);
            }
            for (const s3::listed_object& object : page.value().objects) {
                if (object.key.compare(0, state->strip.size(), state->strip) != 0) {
                    base::log_message(base::log_level::error, logger(),
                                      "error while parsing list_objects_outcome: key {} is outside the root", object.key);
                    continue;
                }
                state->entries.push_back(resource_meta{state->bucket_prefix + object.key.substr(state->strip.size()),
                                                       object.size, object.last_modified,
                                                       s3::strip_quotes(object.etag)});
            }
            if (!page.value().truncated) {
                return async::make_fulfilled_promise(std::move(state->entries));
            }
            if (page.value().next_continuation_token.empty()) {
                // Asking again without a token would start over from the first page for ever.
                throw storage_other_error(fmt::format("[S3] Listing of {} was cut short without a continuation token",
                                                      state->prefix));
            }
            return next_page(state, page.value().next_continuation_token);
        });
}

}  // namespace

async::promise<std::vector<resource_meta>> s3_provider_impl::list_all(const std::string& root,
                                                                      const std::string& prefix) const {
    const s3::root_location location = s3::split_root(root);
    auto state = std::make_shared<listing>();
    state->impl = shared_from_this();
    state->root = root;
    state->prefix = prefix;
    state->strip = location.key_prefix;
    if (location.bucket.empty()) {
        // Linked data: the prefix starts with the bucket, which is not part of the object keys.
        const s3::object_location at = s3::locate(location, prefix);
        state->bucket_prefix = at.bucket + "/";
    }
    return next_page(std::move(state), "");
}

}  // namespace storage
