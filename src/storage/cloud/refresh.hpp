// Credential renewal shared by the cloud providers: the clients a provider holds (the primary
// one and the one built by the last exchange, which requests prefer), the due test, and the gate
// that keeps exchanges to one at a time. Operations that arrive while an exchange runs wait for
// it and share its outcome: a failed exchange fails them too and leaves the gate open, so that
// the next operation tries again.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/async/chain.hpp"
#include "runtime/async/promise.hpp"
#include "runtime/base/log.hpp"
#include "storage/errors.hpp"
#include "storage/provider.hpp"

namespace storage::cloud {

using expiry_time = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// True when credentials expiring at `expiration` must be renewed: less than 301 seconds left.
bool due_for_refresh(const std::optional<expiry_time>& expiration);

// The expiry `seconds` after the epoch, as a credentials setting gives it; a value past what the
// clock holds is the far future.
expiry_time expiry_at_seconds(std::int64_t seconds) noexcept;

// One exchange at a time; callers that come while it runs share its outcome.
class refresh_gate {
public:
    // Start `exchange` unless one runs already; the promise completes with the exchange's outcome.
    async::promise<void> enter(const std::function<async::promise<void>()>& exchange);

private:
    // Shared with the exchange's continuation, which may outlive the gate's owner.
    struct core {
        std::mutex lock;
        bool running = false;
        std::vector<async::producer<void>> waiters;
        void finish(const std::exception_ptr& error);
    };
    std::shared_ptr<core> core_ = std::make_shared<core>();
};

// The state a cloud provider shares with its operations in flight: its credentials, the
// primary client, the client of the last exchange and the settings of the newest client.
// `Settings` has a member `expiration` (an optional expiry_time).
template <class Client, class Settings>
struct client_state {
    mutable std::mutex lock;
    options_map credentials;
    std::shared_ptr<const Client> client;            // built at construction and after a fork
    std::shared_ptr<const Client> refreshed_client;  // built by the last exchange; preferred
    Settings settings;
    refresh_gate gate;

    struct snapshot {
        std::shared_ptr<const Client> client;
        Settings settings;
    };

    // The client to use and its settings. Throws storage_other_error between a fork's prepare
    // hook and its parent or child hook, when no client is held.
    snapshot current() const {
        const std::lock_guard guard(lock);
        auto chosen = refreshed_client ? refreshed_client : client;
        if (!chosen) {
            throw storage_other_error("The storage client is being rebuilt after a fork; try again");
        }
        return {std::move(chosen), settings};
    }

    options_map credentials_copy() const {
        const std::lock_guard guard(lock);
        return credentials;
    }

    bool due() const {
        const std::lock_guard guard(lock);
        return due_for_refresh(settings.expiration);
    }
};

// Renew the credentials of `state` when they are due: ask `refresher` with `mode` ("r" or "w"),
// then, if still due, install the new map, keep the previous exchange's client as the primary
// one and build the preferred client with `build(map)` → pair(client, settings). One exchange at
// a time; the promise fails with the refresher's or the build's error.
template <class Client, class Settings, class Build>
async::promise<void> refresh_credentials(const std::shared_ptr<client_state<Client, Settings>>& state,
                                         const credentials_provider& refresher, const std::string& mode, Build build,
                                         const std::string& logger) {
    if (!state->due()) {
        return async::make_fulfilled_promise();
    }
    std::weak_ptr<client_state<Client, Settings>> weak = state;
    return state->gate.enter([weak, refresher, mode, build, logger]() -> async::promise<void> {
        auto held = weak.lock();
        if (!held) {
            return async::make_fulfilled_promise();
        }
        return refresher(held->credentials_copy(), mode).then([weak, build, logger](options_map fresh) {
            auto state = weak.lock();
            if (!state) {
                return;
            }
            const std::lock_guard guard(state->lock);
            if (!due_for_refresh(state->settings.expiration)) {
                return;
            }
            state->credentials = std::move(fresh);
            if (state->refreshed_client) {
                state->client = std::move(state->refreshed_client);
            }
            base::log_message(base::log_level::debug, logger, "finish exchange credentials for pid: {}", ::getpid());
            auto [client, settings] = build(state->credentials);
            state->refreshed_client = std::move(client);
            state->settings = std::move(settings);
        });
    });
}

}  // namespace storage::cloud
