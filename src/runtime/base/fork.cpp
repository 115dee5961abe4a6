#include "runtime/base/fork.hpp"

#include "runtime/base/log.hpp"
#include "runtime/base/system.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace base {

atfork_handler::~atfork_handler() = default;

namespace {

struct prepared_entry {
    std::shared_ptr<atfork_handler> handler;
    std::any state;
};

struct registry {
    // Guards both lists; held from the prepare callback until the parent callback.
    std::mutex mutex;
    std::vector<std::weak_ptr<atfork_handler>> handlers;
    std::vector<prepared_entry> prepared;
};

void on_prepare();
void on_parent();
void on_child();

// Created once, on first use, and never freed (the process's fork callbacks keep pointing at
// it); its entries are released at process exit.
registry& the_registry() {
    static registry* r = [] {
        auto* created = new registry();
        std::atexit([] {
            registry& self = the_registry();
            std::vector<std::weak_ptr<atfork_handler>> handlers;
            std::lock_guard lock(self.mutex);
            handlers.swap(self.handlers);
        });
        if (const int code = ::pthread_atfork(&on_prepare, &on_parent, &on_child); code != 0) {
            log_message(log_level::error, loggers::velari, "Error registering atfork handlers: {}", std::strerror(code));
        }
        return created;
    }();
    return *r;
}

// Hooks must not throw; one that does is logged and the others still run.
template <class F>
void run_hook(F&& hook) noexcept {
    try {
        hook();
    } catch (const std::exception& e) {
        try {
            log_message(log_level::error, loggers::velari, "Error in fork handler: {}", e.what());
        } catch (...) {  // NOLINT(bugprone-empty-catch): nothing more can be done inside fork
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): as above, for a non-standard exception
    }
}

void on_prepare() {
    registry& r = the_registry();
    r.mutex.lock();
    for (auto it = r.handlers.rbegin(); it != r.handlers.rend(); ++it) {
        if (auto handler = it->lock()) {
            r.prepared.push_back({std::move(handler), {}});
        }
    }
    for (auto& entry : r.prepared) {
        run_hook([&] { entry.state = entry.handler->prepare(); });
    }
}

void on_parent() {
    registry& r = the_registry();
    std::vector<prepared_entry> prepared = std::move(r.prepared);
    r.prepared.clear();
    for (auto it = prepared.rbegin(); it != prepared.rend(); ++it) {
        run_hook([&] { it->handler->parent(std::move(it->state)); });
    }
    r.mutex.unlock();
    // The entries go here, after the unlock: a handler whose last other owner left meanwhile is
    // destroyed now and may itself register or log.
}

void on_child() {
    registry& r = the_registry();
    // The lock taken by the prepare callback belongs to a thread image that no longer runs it.
    new (&r.mutex) std::mutex();
    // A forked child must never draw its parent's identifiers.
    run_hook([] { reseed_random_engine(); });
    std::vector<prepared_entry> prepared = std::move(r.prepared);
    r.prepared.clear();
    for (auto it = prepared.rbegin(); it != prepared.rend(); ++it) {
        run_hook([&] { it->handler->child(std::move(it->state)); });
    }
}

}  // namespace

void register_atfork_handler(std::weak_ptr<atfork_handler> handler) {
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.handlers, [](const std::weak_ptr<atfork_handler>& h) { return h.expired(); });
    r.handlers.push_back(std::move(handler));
}

std::size_t atfork_handler_count() {
    registry& r = the_registry();
    std::lock_guard lock(r.mutex);
    return r.handlers.size();
}

}  // namespace base
