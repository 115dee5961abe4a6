// The entry of the extension module `_velari`: the interpreter calls PyInit__velari once on
// the first import.
#include <pybind11/pybind11.h>

#include "python/bindings.hpp"
#include "python/host.hpp"
#include "python/interpreter_check.hpp"

#define VELARI_STRINGIFY_(x) #x
#define VELARI_STRINGIFY(x) VELARI_STRINGIFY_(x)

namespace {

constexpr const char* built_for_version = VELARI_STRINGIFY(PY_MAJOR_VERSION) "." VELARI_STRINGIFY(PY_MINOR_VERSION);

PyModuleDef module_definition{};

}  // namespace

extern "C" PYBIND11_EXPORT PyObject* PyInit__velari() {
    // Nothing may run before the version check: a module built for another interpreter must
    // not touch its objects.
    if (auto error = velari_api_py::interpreter_version_error(built_for_version, Py_GetVersion())) {
        PyErr_SetString(PyExc_ImportError, error->c_str());
        return nullptr;
    }
    try {
        pybind11::detail::get_internals();
        auto module = pybind11::module_::create_extension_module("_velari", nullptr, &module_definition);
        module.attr("__version__") = VELARI_VERSION;
        velari_api_py::start_engine();
        velari_api_py::define_module(module);
        return module.release().ptr();
    } catch (pybind11::error_already_set& e) {
        pybind11::raise_from(e, PyExc_ImportError, "initialization failed");
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
    }
    return nullptr;
}
