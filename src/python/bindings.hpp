// The Python surface of the module: exception classes, the `core` and `types` submodules and
// the module functions, defined in this order by define_module.
#pragma once

#include <pybind11/pybind11.h>

namespace velari_api_py {

// Create the module's exception classes and their translation from engine errors.
void register_exceptions(pybind11::module_& module);
// The `core` submodule: Dict.
void define_core(pybind11::module_& module);
// The `types` submodule: DataType and the functions that build data types.
void define_types(pybind11::module_& module);
// Everything above, and the module functions, in definition order.
void define_module(pybind11::module_& module);

}  // namespace velari_api_py
