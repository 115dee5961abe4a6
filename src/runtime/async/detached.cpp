#include "runtime/async/detached.hpp"

#include "runtime/base/log.hpp"

#include <algorithm>
#include <thread>

namespace async {

namespace {

detached_list& global_list() {
    static auto* list = new detached_list();  // never destroyed: workers may detach during exit
    return *list;
}

}  // namespace

namespace impl {
std::recursive_mutex& detached_mutex() {
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}
}  // namespace impl

bool poll_detached(promise<void>& p) {
    if (!p.valid()) {
        return true;
    }
    if (!p.is_ready()) {
        return false;
    }
    try {
        p.get();
    } catch (const std::exception& e) {
        base::log_message(base::log_level::error, base::loggers::async, "Exception on detached promise: {}", e.what());
    } catch (...) {
        base::log_message(base::log_level::error, base::loggers::async, "Exception on detached promise: {}",
                          "unknown exception");
    }
    return true;
}

void prune_detached(detached_list& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [](promise<void>& p) { return poll_detached(p); }), list.end());
}

void detach(promise<void> p) {
    std::lock_guard lock(impl::detached_mutex());
    global_list().push_back(std::move(p));
    prune_detached(global_list());
}

std::size_t detached_count() {
    std::lock_guard lock(impl::detached_mutex());
    return global_list().size();
}

void drain_detached_promises(std::chrono::milliseconds timeout) {
    detached_list local;
    {
        std::lock_guard lock(impl::detached_mutex());
        local.swap(global_list());
    }
    prune_detached(local);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!local.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        prune_detached(local);
    }
    if (local.empty()) {
        return;
    }
    for (auto& p : local) {
        p.cancel();
    }
    base::log_message(base::log_level::error, base::loggers::async, "Detached promises did not complete within timeout.");
    while (!local.empty()) {
        local.pop_back();
    }
}

}  // namespace async
