// The state one S3 reader or writer shares with its pending requests: the clients (the one built
// at construction or after a fork, and the one built by the latest credential exchange), when the
// credentials expire, the client factory, and the request functions. Every request runs on the
// storage queue with up to seven attempts, backing off between them; only failures that can pass
// (network, server errors, throttling) are tried again.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/async/promise.hpp"
#include "runtime/base/buffer.hpp"
#include "storage/cloud/refresh.hpp"
#include "storage/s3/client.hpp"
#include "storage/types.hpp"

namespace storage {

class s3_provider_impl : public std::enable_shared_from_this<s3_provider_impl> {
public:
    using client_ptr = std::shared_ptr<const s3::client>;

    // Attempts of one request, and the first pause between two of them (doubled each time).
    static constexpr int attempts = 7;
    static constexpr std::chrono::milliseconds first_backoff{50};
    static constexpr std::chrono::milliseconds max_backoff{2000};

    // Build a client for `root` from `options`: region ("region_name", else discovered from the
    // bucket and written back into `options`), endpoint ("endpoint_url", else the environment's
    // AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL, else the public one), CA settings, credentials source; record
    // the expiry of "expiration". Throws std::invalid_argument / std::out_of_range for a load
    // frequency that is not a decimal integer.
    client_ptr create_client(const std::string& root, options_map& options);

    // The client requests use: the refreshed one when there is one, else the initial one.
    client_ptr current_client() const;
    void set_client(client_ptr c);
    // Install the client of an exchange: the initial client is dropped, the previous refreshed
    // client becomes the initial one, `c` the refreshed one.
    void rotate_in(client_ptr c);

    // A new state over the same clients and expiry (a reader made by a writer): from then on
    // each refreshes on its own.
    std::shared_ptr<s3_provider_impl> share_clients() const;

    // When the credentials expire; none when they do not.
    std::optional<cloud::expiry_time> expiry() const;

    // Fork hooks: drop the initial client before the fork, rebuild it after it (in parent and
    // child alike; the child first renews the lock, which a vanished thread may have held).
    void prepare_fork();
    void after_fork(const std::string& root, options_map& options, bool in_child);

    // Requests. Each returns the outcome of the last attempt: a value, or an S3 error that is not
    // worth trying again; seven retryable failures fail the promise with the mapped storage error.
    // `key` is relative to the root; `name` names the request in log lines ("get", "meta", ...).
    async::promise<s3::outcome<std::string>> get(const std::string& root, const std::string& key,
                                                 std::pair<std::int64_t, std::int64_t> range) const;
    async::promise<s3::outcome<s3::object_head>> head(const std::string& root, const std::string& key,
                                                      const char* name) const;
    async::promise<s3::outcome<s3::list_page>> list_page(const std::string& root, const std::string& prefix,
                                                         const std::string& token) const;
    async::promise<s3::outcome<s3::done>> put(const std::string& root, const std::string& key,
                                              const base::read_buffer& data, bool only_if_absent) const;
    async::promise<s3::outcome<s3::done>> remove(const std::string& root, const std::string& key) const;

    // Every object under `prefix` (a plain key prefix below the root), page after page, each page
    // chained to the previous one without holding a worker; paths relative to the root.
    async::promise<std::vector<resource_meta>> list_all(const std::string& root, const std::string& prefix) const;

private:
    template <class T, class F>
    async::promise<s3::outcome<T>> request_(const char* name, std::string key, F call) const;

    mutable std::mutex lock_;
    client_ptr client_;
    client_ptr refreshed_client_;
    std::chrono::system_clock::time_point expiration_;
    bool has_expiration_ = false;
};

// The region of `root`'s bucket, asked of the configured endpoint (or the public one) with the
// credentials of `options`; "us-east-1" when the bucket has no constraint or the request fails.
std::string discover_bucket_region(const std::string& root, const options_map& options);

// The CA file of S3 clients: AWS_CA_BUNDLE, else "ca_file", else the system bundle.
std::string s3_ca_file(const options_map& options);

// The expiry of "expiration" (seconds since the epoch): none when the value holds no digits,
// an hour from now when it does not fit.
std::optional<std::chrono::system_clock::time_point> parse_expiration(const options_map& options);

// Throw the storage error of a final S3 failure, with the expired token as its own class.
[[noreturn]] void throw_final_s3_error(const s3_error& error, const std::string& key);

}  // namespace storage
