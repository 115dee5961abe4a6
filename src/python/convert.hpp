// Conversions between Python values and engine arrays: Python and NumPy values become
// nd::array values (NumPy buffers of the native numeric types are adopted without copying), and
// arrays and dictionaries become Python values (numeric arrays as read-only NumPy views of the
// engine's memory). Every function here runs with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include "nd/array.hpp"
#include "runtime/base/exception.hpp"

#include <string_view>

namespace py_core {

struct exception : base::exception {
    using base::exception::exception;
};

// A Python value that no conversion accepts; the message holds str() of the value.
struct unsupported_python_type : exception {
    explicit unsupported_python_type(std::string_view text)
        : exception("Unsupported Python type: {}. Velari supports only python basic types, dict, list, tuple and "
                    "numpy.array.",
                    text) {}
};

// Values nested deeper than this (a list holding itself, say) are refused.
inline constexpr int max_python_nesting = 512;

// Convert any supported Python value: NumPy arrays, str, bytes, bool, int, float, None, lists,
// tuples, dicts, Dict instances and objects with an `array` attribute or an `item()` method.
// Throws unsupported_python_type, pybind11::cast_error, or the pending Python error.
nd::array python_to_array(pybind11::handle object);
// Adopt a NumPy array (or what NumPy turns into one) without copying when its element type is a
// native numeric type; other element types are converted element by element.
nd::array numpy_to_array(pybind11::handle object);
// A bytes object as a one-dimensional bytes array; a list or tuple of them as a dynamic array;
// anything else as the null array.
nd::array bytes_to_array(pybind11::handle object);

// The NumPy style: None, a list, a Dict, a str, bytes, or a read-only NumPy array that views the
// engine's memory (kept alive by the NumPy array's base object).
pybind11::object array_to_python(nd::array a);
// The plain style: Python scalars, nested lists and dicts in place of NumPy arrays and Dicts.
pybind11::object array_to_list(nd::array a);
// The read-only NumPy view of an evaluated numeric array.
pybind11::object numeric_array_to_numpy(nd::array evaluated);
// A bytes array: one dimension gives bytes, others a list over the first axis.
pybind11::object bytes_array_to_python(const nd::array& a);
// A new Python dict with one entry per key, in the dictionary's key order.
pybind11::dict dict_to_python(const nd::dict& d, bool convert_numpy_to_list);
// One value of a dictionary; nested dictionaries become Python dicts in both styles.
pybind11::object dict_value_to_python(const nd::array& value, bool convert_numpy_to_list);

}  // namespace py_core

namespace nd {

// A new dictionary element with the entries of a Python dict, in key order: keys must be text
// (str or bytes, else pybind11::cast_error), values are converted by py_core::python_to_array,
// and of two keys with the same text the first one's value stays.
dict dict_from_python(const pybind11::dict& host);

}  // namespace nd
