#include "python/bindings.hpp"

#include <pybind11/stl.h>

#include "api/data_types.hpp"
#include "api/exception.hpp"
#include "log/operation.hpp"
#include "nd/exception.hpp"
#include "nd/types/type.hpp"
#include "python/convert.hpp"
#include "python/dict_variant.hpp"
#include "runtime/async/async.hpp"
#include "runtime/base/log.hpp"
#include "service/telemetry/telemetry.hpp"
#include "storage/errors.hpp"
#include "storage/platform.hpp"

#include <chrono>
#include <future>

namespace py = pybind11;

namespace velari_api_py {

namespace {

// Data types are equal when their shapes are and their elements are the same dtype or the very
// same shared schema.
bool same_data_type(const nd::type& a, const nd::type& b) {
    if (!(a.shape() == b.shape())) {
        return false;
    }
    const nd::schema* left = a.schema_ptr();
    const nd::schema* right = b.schema_ptr();
    if (left != nullptr || right != nullptr) {
        return left == right;
    }
    return a.element_dtype() == b.element_dtype();
}

// Run one task on each engine queue (background, main, storage) and return `value` + 3; the
// interpreter lock is released while waiting. A check that the queues run, after import and
// after a fork.
std::int64_t run_on_queues(std::int64_t value) {
    py::gil_scoped_release unlocked;
    async::queue* background = async::background_queue();
    if (background == nullptr) {
        throw std::runtime_error("The engine's queues are not running.");
    }
    auto chained = async::run_on(*background, [value] { return value + 1; })
                       .then([](std::int64_t v) {
                           return async::run_on(storage::platform::storage_queue(), [v] { return v + 1; });
                       })
                       .then([](std::int64_t v) { return v + 1; });
    auto future = async::to_std_future(std::move(chained));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("The engine's queues did not answer within 30 seconds.");
    }
    return future.get();
}

void prepare_atfork() {
    py::gil_scoped_release unlocked;
    telemetry::shutdown();
    base::deinitialize_logging();
    storage::platform::teardown();
}

}  // namespace

void register_exceptions(py::module_& module) {
    py::register_exception<py_core::unsupported_python_type>(module, "UnsupportedPythonType");
    py::register_exception<nd::invalid_type>(module, "InvalidType");
    py::register_exception<nd::invalid_type_dimensions>(module, "InvalidTypeDimensions");
    py::register_exception<velari_api::unknown_string_type>(module, "UnknownStringType");
    // Tried first: a missing storage key is Python's own KeyError.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) {
                std::rethrow_exception(error);
            }
        } catch (const storage::storage_key_not_found& e) {
            PyErr_SetString(PyExc_KeyError, e.what());
        }
    });
}

void define_core(py::module_& module) {
    auto core = module.def_submodule("core", "Velari core types and functions");
    py::class_<nd::dict>(core, "Dict")
        .def("__getitem__", [](const nd::dict& d, const std::string& key) { return py_core::array_to_python(d.at(key)); })
        .def("__contains__", [](const nd::dict& d, const std::string& key) { return d.contains(key); })
        .def("keys", &nd::dict::keys)
        .def("items",
             [](const nd::dict& d) {
                 py::list items;
                 for (const auto& key : d.keys()) {
                     items.append(py::make_tuple(key, py_core::array_to_python(d.at(key))));
                 }
                 return items;
             })
        .def("__len__", [](const nd::dict& d) { return d.keys().size(); })
        .def("__str__", &nd::dict::to_json_string)
        .def(
            "to_dict",
            [](const nd::dict& d, bool convert_numpy_to_list) { return py_core::dict_to_python(d, convert_numpy_to_list); },
            py::arg("convert_numpy_to_list") = false)
        .def(py::pickle([](const nd::dict& d) { return py_core::dict_to_python(d, false); },
                        [](const py::dict& state) { return nd::dict_from_python(state); }))
        .def("__eq__", [](const nd::dict& self, const base::dict_variant& other) { return self == other; })
        .def("__ne__", [](const nd::dict& self, const base::dict_variant& other) { return self != other; });
}

void define_types(py::module_& module) {
    auto types = module.def_submodule("types");
    py::class_<nd::type>(types, "DataType")
        .def("__str__", [](const nd::type& t) { return nd::type_repr(t, false); })
        .def(
            "__eq__", [](const nd::type& a, const nd::type& b) { return same_data_type(a, b); }, py::is_operator())
        .def(
            "__ne__", [](const nd::type& a, const nd::type& b) { return !same_data_type(a, b); }, py::is_operator());

    const std::pair<const char*, nd::dtype> scalars[] = {
        {"Int8", nd::dtype::int8},       {"Int16", nd::dtype::int16},     {"Int32", nd::dtype::int32},
        {"Int64", nd::dtype::int64},     {"UInt8", nd::dtype::uint8},     {"UInt16", nd::dtype::uint16},
        {"UInt32", nd::dtype::uint32},   {"UInt64", nd::dtype::uint64},   {"Float16", nd::dtype::float16},
        {"Float32", nd::dtype::float32}, {"Float64", nd::dtype::float64}, {"Bool", nd::dtype::boolean},
        {"Bytes", nd::dtype::bytes},
    };
    for (const auto& [name, dtype] : scalars) {
        types.def(name, [dtype = dtype] { return nd::type::scalar(dtype); });
    }
    types.def(
        "Array",
        [](const velari_api::type_or_name& dtype, std::uint8_t dimensions) {
            return velari_api::array_type(dtype, dimensions);
        },
        py::arg("dtype"), py::arg("dimensions"));
    types.def(
        "Array",
        [](const velari_api::type_or_name& dtype, const std::vector<std::int32_t>& shape) {
            return velari_api::array_type(dtype, shape);
        },
        py::arg("dtype"), py::arg("shape"));
    types.def(
        "Array", [](const velari_api::type_or_name& dtype) { return velari_api::array_type(dtype); }, py::arg("dtype"));
    types.def(
        "Struct",
        [](const std::map<std::string, velari_api::type_or_name>& fields) { return velari_api::struct_type(fields); },
        py::arg("fields"));
}

void define_module(py::module_& module) {
    module.def("__prepare_atfork", &prepare_atfork);
    register_exceptions(module);
    define_core(module);
    define_types(module);
    module.def(
        "_has_log_operation", [](const std::string& name) { return tavrel::operation_registry::instance()->contains(name); },
        py::arg("name"));
    module.def("_run_on_queues", &run_on_queues, py::arg("value"));
    module.def(
        "_log",
        [](std::uint8_t level, const std::string& logger_name, const std::string& message) {
            base::log_text(static_cast<base::log_level>(level), logger_name, message);
        },
        py::arg("level"), py::arg("logger_name"), py::arg("message"));
}

}  // namespace velari_api_py
