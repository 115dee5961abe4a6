#include "python/host.hpp"

#include "log/operation.hpp"
#include "python/log_sink.hpp"
#include "runtime/async/main_queue.hpp"
#include "service/backend/install.hpp"
#include "service/telemetry/telemetry.hpp"
#include "storage/platform.hpp"

#include <cstdlib>
#include <mutex>
#include <thread>

namespace velari_api_py {

namespace {

// The engine's process-wide objects owned by the module.
struct engine_state {
    std::mutex mutex;
    std::unique_ptr<async::queue> background;  // null before start-up and between the fork hooks
    std::shared_ptr<velari_api_py> host;       // the module's host object; the registry holds it weakly
    bool stopped_for_fork = false;
};

engine_state& engine() {
    static auto* state = new engine_state();  // never destroyed: the at-exit handler releases the queues
    return *state;
}

// Make the background queue unless one runs. A running one is kept: the main queue, which a
// later start-up leaves in place, refers to it.
void ensure_background_queue(engine_state& state) {
    if (state.background == nullptr) {
        state.background =
            std::make_unique<async::queue>("B", background_worker_count(std::thread::hardware_concurrency()));
    }
}

// At process exit: the main queue first (it refers to the background queue), then the
// background queue. The storage platform's queue goes with its own static owner.
void release_queues_at_exit() {
    engine_state& state = engine();
    async::release_main_queue();
    std::unique_ptr<async::queue> background;
    {
        std::lock_guard lock(state.mutex);
        background = std::move(state.background);
    }
    background.reset();
}

void restart_after_fork() {
    engine_state& state = engine();
    {
        std::lock_guard lock(state.mutex);
        if (!state.stopped_for_fork) {
            return;
        }
        state.stopped_for_fork = false;
        py_core::install_python_log_sink();
        backend::after_fork();
        ensure_background_queue(state);
        async::initialize_main_queue(state.background.get());
    }
    telemetry::initialize();
    storage::platform::initialize();
}

}  // namespace

int background_worker_count(unsigned hardware_threads) noexcept {
    return hardware_threads >= 5 ? static_cast<int>(hardware_threads) : 4;
}

std::any velari_api_py::prepare() {
    engine_state& state = engine();
    std::unique_ptr<async::queue> background;
    {
        std::lock_guard lock(state.mutex);
        if (state.background == nullptr) {
            return {};
        }
        background = std::move(state.background);
        state.stopped_for_fork = true;
    }
    telemetry::shutdown();
    base::deinitialize_logging();
    // A forked child has none of the storage queue's workers: stop it here so that both
    // processes start a fresh one afterwards.
    storage::platform::teardown();
    async::prepare_fork(std::move(background));
    backend::prepare_fork();
    return {};
}

void velari_api_py::parent(std::any) {
    async::after_fork_in_parent();
    restart_after_fork();
}

void velari_api_py::child(std::any) {
    async::after_fork_in_child();
    restart_after_fork();
}

void start_engine() {
    engine_state& state = engine();
    auto host = std::make_shared<velari_api_py>();
    py_core::install_python_log_sink();
    {
        std::lock_guard lock(state.mutex);
        ensure_background_queue(state);
        async::initialize_main_queue(state.background.get());
    }
    static std::once_flag exit_handler;
    std::call_once(exit_handler, [] { std::atexit(release_queues_at_exit); });

    storage::platform::initialize();
    static std::once_flag hosted_client;
    std::call_once(hosted_client, [] { backend::install_hosted_service(); });
    telemetry::initialize();
    static std::once_flag operations;
    std::call_once(operations, [] { tavrel::operation_registry::build(); });

    {
        std::lock_guard lock(state.mutex);
        state.host = host;  // a host object of an earlier import is released here
    }
    base::register_atfork_handler(host);
}

}  // namespace velari_api_py
