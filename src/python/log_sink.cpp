#include "python/log_sink.hpp"

#include <pybind11/pybind11.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

namespace py = pybind11;

namespace py_core {

namespace {

constexpr auto flush_bound = std::chrono::seconds(2);

struct sink_registry {
    std::mutex mutex;
    std::optional<python_log_levels> levels;         // read once, at the first install
    std::weak_ptr<logger_adapter_python> installed;  // the sink most recently installed
};

sink_registry& registry() {
    static auto* made = new sink_registry();  // used by at-exit code: never destroyed
    return *made;
}

}  // namespace

python_log_levels python_log_levels::read() {
    py::module_ logging = py::module_::import("logging");
    python_log_levels levels;
    levels.debug = logging.attr("DEBUG").cast<int>();
    levels.info = logging.attr("INFO").cast<int>();
    levels.warning = logging.attr("WARNING").cast<int>();
    levels.error = logging.attr("ERROR").cast<int>();
    levels.critical = logging.attr("CRITICAL").cast<int>();
    return levels;
}

int python_log_levels::of(std::uint8_t engine_level) const noexcept {
    switch (engine_level) {
    case 0: return debug;
    case 1: return info;
    case 2: return warning;
    case 3: return critical;
    default: return error;
    }
}

logger_adapter_python::logger_adapter_python(python_log_levels levels)
    : state_(std::make_shared<shared_state>()), queue_(std::make_unique<async::queue>("B", 1)) {
    state_->levels = levels;
}

logger_adapter_python::~logger_adapter_python() {
    state_->stopped.store(true);
    // A worker waiting for the interpreter lock (held, say, by a thread that forks) must not be
    // waited for; it sees the stop flag once it has the lock.
    queue_->stop_without_waiting(false);
}

void logger_adapter_python::log(std::uint8_t level, const std::string& logger_name, const std::string& message) {
    if (state_->stopped.load(std::memory_order_relaxed)) {
        return;
    }
    queue_->submit_detached([state = state_, level, logger_name, message] {
        if (state->stopped.load() || !Py_IsInitialized()) {
            return;
        }
        py::gil_scoped_acquire locked;
        if (state->stopped.load()) {
            return;
        }
        try {
            py::object logger = py::module_::import("logging").attr("getLogger")(py::str(logger_name));
            PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "strict");
            if (text == nullptr) {
                throw py::error_already_set();
            }
            logger.attr("log")(state->levels.of(level), py::reinterpret_steal<py::object>(text));
        } catch (py::error_already_set& e) {
            // The queue has no error handler: report the record's failure through Python instead.
            e.discard_as_unraisable("forwarding an engine log record");
        }
    });
}

void logger_adapter_python::stop_and_join() {
    // Let the records already queued reach Python first, within a bound.
    auto flushed = std::make_shared<std::promise<void>>();
    auto done = flushed->get_future();
    queue_->submit_detached([flushed] { flushed->set_value(); });
    done.wait_for(flush_bound);
    state_->stopped.store(true);
    queue_->clear();
    queue_->set_num_threads(0);
}

void install_python_log_sink() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.levels) {
        r.levels = python_log_levels::read();
        // Python stops serving other threads during its shutdown: stop forwarding before that.
        py::module_::import("atexit").attr("register")(py::cpp_function(&stop_python_log_sink));
    }
    auto sink = std::make_shared<logger_adapter_python>(*r.levels);
    r.installed = sink;
    base::initialize_logging(std::move(sink));
}

void stop_python_log_sink() {
    std::shared_ptr<logger_adapter_python> sink;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        sink = r.installed.lock();
    }
    if (sink) {
        py::gil_scoped_release unlocked;
        sink->stop_and_join();
    }
}

}  // namespace py_core
