#include "python/convert.hpp"

#include <pybind11/numpy.h>

#include "nd/impl/buffer_array.hpp"
#include "nd/impl/dynamic_array.hpp"
#include "nd/impl/scalar_array.hpp"

#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace py_core {

namespace {

using py::detail::npy_api;

struct adopted_type {
    int numpy_type;
    nd::dtype dtype;
};

// NumPy element types read in place, in the order they are tried. NumPy's long (64 bits here)
// is adopted; its long long is not, and takes the element-by-element route.
constexpr std::array<adopted_type, 12> adopted_types{{
    {0, nd::dtype::boolean},
    {2, nd::dtype::uint8},
    {1, nd::dtype::int8},
    {4, nd::dtype::uint16},
    {3, nd::dtype::int16},
    {6, nd::dtype::uint32},
    {5, nd::dtype::int32},
    {8, nd::dtype::uint64},
    {7, nd::dtype::int64},
    {11, nd::dtype::float32},
    {12, nd::dtype::float64},
    {23, nd::dtype::float16},
}};

int numpy_type_of(nd::dtype d) {
    for (const auto& entry : adopted_types) {
        if (entry.dtype == d) {
            return entry.numpy_type;
        }
    }
    return -1;
}

// Drop the reference to an adopted NumPy array from whichever thread releases the last array
// over it; after interpreter shutdown the reference is left alone.
void release_numpy_array(py::array* adopted) {
    if (adopted == nullptr) {
        return;
    }
    if (!Py_IsInitialized()) {
        adopted->release();
        delete adopted;  // NOLINT(cppcoreguidelines-owning-memory): the deleter of the owner pointer
        return;
    }
    py::gil_scoped_acquire gil;
    delete adopted;  // NOLINT(cppcoreguidelines-owning-memory)
}

py::detail::PyArray_Proxy* proxy(PyObject* object) { return py::detail::array_proxy(object); }

bool all_items_are_bytes(py::handle sequence) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.ptr());
    PyObject** items = PySequence_Fast_ITEMS(sequence.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (!PyBytes_Check(items[i])) {
            return false;
        }
    }
    return true;
}

class converter {
public:
    nd::array value(py::handle object) {
        if (++depth_ > max_python_nesting) {
            throw exception("Python value nested deeper than {} levels.", max_python_nesting);
        }
        nd::array result = value_(object);
        --depth_;
        return result;
    }

    nd::array numpy(py::handle object) {
        auto& api = npy_api::get();
        PyObject* made = object ? api.PyArray_FromAny_(object.ptr(), nullptr, 0, 0,
                                                       npy_api::NPY_ARRAY_C_CONTIGUOUS_ | npy_api::NPY_ARRAY_ENSUREARRAY_,
                                                       nullptr)
                                : nullptr;
        if (made == nullptr) {
            PyErr_Clear();
            throw exception("Non contiguous numpy array is not supported in sarvik.");
        }
        auto adopted = py::reinterpret_steal<py::array>(made);
        const int ndim = proxy(made)->nd;
        std::vector<std::int64_t> extents(proxy(made)->dimensions, proxy(made)->dimensions + ndim);
        for (const auto& entry : adopted_types) {
            PyObject* builtin = api.PyArray_DescrFromType_(entry.numpy_type);
            if (builtin == nullptr) {
                throw py::error_already_set();
            }
            const bool same = builtin == proxy(made)->descr;
            Py_DECREF(builtin);
            if (!same) {
                continue;
            }
            std::int64_t count = 1;
            for (const auto extent : extents) {
                count *= extent;
            }
            const auto* data = reinterpret_cast<const std::uint8_t*>(proxy(made)->data);
            const auto length = static_cast<std::size_t>(count) * nd::dtype_size(entry.dtype);
            std::shared_ptr<const void> owner(new py::array(std::move(adopted)), release_numpy_array);
            return nd::array::from_shared_data(std::move(owner), nd::byte_span(data, length),
                                               qen::shape(std::span<const std::int64_t>(extents)), entry.dtype);
        }
        if (ndim == 0) {
            return value(adopted);
        }
        auto iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(made));
        if (!iterator) {
            throw py::error_already_set();
        }
        std::vector<nd::array> rows;
        rows.reserve(static_cast<std::size_t>(extents.front()));
        for (PyObject* item; (item = PyIter_Next(iterator.ptr())) != nullptr;) {
            auto owned = py::reinterpret_steal<py::object>(item);
            rows.push_back(value(owned));
        }
        if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
        return nd::make_dynamic_array(std::move(rows));
    }

private:
    nd::array value_(py::handle object) {
        PyObject* o = object.ptr();
        if (PyBytes_Check(o)) {
            return bytes_to_array(object);
        }
        if (PyList_Check(o) && PyList_GET_SIZE(o) > 0 && all_items_are_bytes(object)) {
            return bytes_to_array(object);
        }
        if (PyTuple_Check(o) && all_items_are_bytes(object)) {
            return bytes_to_array(object);
        }
        auto& api = npy_api::get();
        if (api.PyArray_Check_(o) && proxy(o)->nd > 0) {
            return numpy(object);
        }
        if (PyUnicode_Check(o)) {
            return nd::array::from_string(object.cast<std::string>());
        }
        if (PyList_Check(o) || PyTuple_Check(o)) {
            const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
            std::vector<nd::array> rows;
            rows.reserve(static_cast<std::size_t>(n));
            for (Py_ssize_t i = 0; i < n; ++i) {
                rows.push_back(value(PySequence_Fast_GET_ITEM(o, i)));
            }
            return nd::make_dynamic_array(std::move(rows));
        }
        if (PyDict_Check(o)) {
            std::map<std::string, nd::array> members;
            PyObject* key = nullptr;
            PyObject* item = nullptr;
            for (Py_ssize_t position = 0; PyDict_Next(o, &position, &key, &item);) {
                nd::array converted = value(item);
                members[py::handle(key).cast<std::string>()] = std::move(converted);  // the later key wins
            }
            return nd::make_dict_array(nd::dict::from_map(std::move(members)));
        }
        if (py::isinstance<nd::dict>(object)) {
            return nd::make_dict_array(object.cast<nd::dict>());
        }
        if (PyBool_Check(o)) {
            return nd::array::scalar<bool>(o == Py_True);
        }
        if (PyLong_Check(o)) {
            return nd::array::scalar<std::int64_t>(object.cast<std::int64_t>());
        }
        if (PyFloat_Check(o)) {
            return nd::array::scalar<double>(object.cast<double>());
        }
        if (object.is_none()) {
            return nd::make_none_array(nd::dtype::unknown, 0);
        }
        if (PyObject_HasAttrString(o, "array") == 1) {
            py::object attribute = object.attr("array");
            if (!api.PyArray_Check_(attribute.ptr())) {
                PyObject* made =
                    api.PyArray_FromAny_(attribute.ptr(), nullptr, 0, 0, npy_api::NPY_ARRAY_ENSUREARRAY_, nullptr);
                if (made == nullptr) {
                    throw py::error_already_set();
                }
                attribute = py::reinterpret_steal<py::object>(made);
            }
            return value(attribute);
        }
        if (PyObject_HasAttrString(o, "item") == 1) {
            return value(object.attr("item")());
        }
        throw unsupported_python_type(py::str(object).cast<std::string>());
    }

    int depth_ = 0;
};

// The data of a packed array (inline payload or holder data).
nd::byte_span packed_bytes(const nd::array& a) {
    if (a.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    return a.data();
}

py::list rows_to_list(const nd::array& a, py::object (*convert)(nd::array)) {
    py::list rows;
    const std::int64_t n = a.is_scalar() ? 0 : a.size();
    for (std::int64_t i = 0; i < n; ++i) {
        rows.append(convert(a[i]));
    }
    return rows;
}

// Steps shared by both styles: None, null and dynamic arrays that cannot be made dense. Returns
// the evaluated array, or the finished Python value.
std::variant<nd::array, py::object> prepare(nd::array a, py::object (*convert)(nd::array)) {
    if (a.is_none()) {
        return py::object(py::none());
    }
    if (a.is_null()) {
        return py::object(py::list());
    }
    if (a.is_dynamic()) {
        try {
            return nd::eval(a);
        } catch (const nd::invalid_dynamic_eval&) {
            return py::object(rows_to_list(a, convert));
        }
    }
    return nd::eval(std::move(a));
}

py::object text_of(const nd::array& e) {
    const auto bytes = packed_bytes(e);
    PyObject* text = PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<Py_ssize_t>(bytes.size()), nullptr);
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(text);
}

py::object convert_style(nd::array a, bool plain) {
    auto self = plain ? &array_to_list : &array_to_python;
    auto prepared = prepare(std::move(a), self);
    if (auto* done = std::get_if<py::object>(&prepared)) {
        return std::move(*done);
    }
    nd::array e = std::move(std::get<nd::array>(prepared));
    switch (e.dtype()) {
    case nd::dtype::bytes: return bytes_array_to_python(e);
    case nd::dtype::object:
    case nd::dtype::str:
        // Several strings or dictionaries: one value per row.
        if (!e.is_scalar()) {
            return rows_to_list(e, self);
        }
        if (e.dtype() == nd::dtype::str) {
            return text_of(e);
        }
        if (plain) {
            return dict_to_python(e.value<nd::dict>(0), true);
        }
        return py::cast(e.value<nd::dict>(0));
    default: break;
    }
    py::object numpy = numeric_array_to_numpy(std::move(e));
    if (plain) {
        return numpy.attr("tolist")();
    }
    return numpy;
}

}  // namespace

nd::array python_to_array(py::handle object) { return converter().value(object); }

nd::array numpy_to_array(py::handle object) { return converter().numpy(object); }

nd::array bytes_to_array(py::handle object) {
    if (!object) {
        return {};
    }
    if (PyBytes_Check(object.ptr())) {
        char* data = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(object.ptr(), &data, &length) != 0) {
            throw py::error_already_set();
        }
        auto bytes = base::read_buffer::copy_of(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length)));
        return nd::make_flat_buffer_array(std::move(bytes), nd::dtype::bytes);
    }
    if (PyList_Check(object.ptr()) || PyTuple_Check(object.ptr())) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(object.ptr());
        std::vector<nd::array> rows;
        rows.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            rows.push_back(bytes_to_array(PySequence_Fast_GET_ITEM(object.ptr(), i)));
        }
        return nd::make_dynamic_array(std::move(rows));
    }
    return {};
}

py::object array_to_python(nd::array a) { return convert_style(std::move(a), false); }

py::object array_to_list(nd::array a) { return convert_style(std::move(a), true); }

py::object numeric_array_to_numpy(nd::array evaluated) {
    const nd::dtype d = evaluated.dtype();
    if (static_cast<int>(d) > 15) {
        throw nd::unknown_dtype();
    }
    if (d == nd::dtype::bfloat16) {
        throw std::runtime_error(std::string("NumPy type info missing for ") + typeid(base::bfloat16).name());
    }
    auto* held = new nd::array(std::move(evaluated));  // NOLINT(cppcoreguidelines-owning-memory): owned by the capsule
    py::capsule base(held, [](void* p) { delete static_cast<nd::array*>(p); });
    const nd::array& a = *held;
    const auto bytes = packed_bytes(a);
    const qen::shape shape = a.shape();
    std::vector<py::ssize_t> extents;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        extents.push_back(static_cast<py::ssize_t>(shape[k]));
    }
    py::array numpy(py::dtype(numpy_type_of(d)), extents, {}, bytes.data(), base);
    proxy(numpy.ptr())->flags &= ~npy_api::NPY_ARRAY_WRITEABLE_;
    return numpy;
}

py::object bytes_array_to_python(const nd::array& a) {
    if (a.dtype() != nd::dtype::bytes) {
        throw std::runtime_error("The array is not a bytes array");
    }
    if (a.is_null()) {
        throw nd::invalid_operation("Null array");
    }
    if (a.ndim() == 1) {
        const nd::array e = nd::eval(a);
        const auto bytes = e.data();
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    py::list rows;
    const std::int64_t n = a.is_scalar() ? 0 : a.size();
    for (std::int64_t i = 0; i < n; ++i) {
        rows.append(bytes_array_to_python(a[i]));
    }
    return rows;
}

py::dict dict_to_python(const nd::dict& d, bool convert_numpy_to_list) {
    py::dict result;
    for (const auto& key : d.keys()) {
        result[py::str(key.c_str())] = dict_value_to_python(d.at(key), convert_numpy_to_list);
    }
    return result;
}

py::object dict_value_to_python(const nd::array& value, bool convert_numpy_to_list) {
    if (value.dtype() == nd::dtype::object) {
        if (value.is_null()) {
            throw nd::invalid_operation("Null array");
        }
        if (value.is_scalar()) {
            if (value.is_none()) {
                return py::none();
            }
            return dict_to_python(value.value<nd::dict>(0), convert_numpy_to_list);
        }
        py::list rows;
        for (std::int64_t i = 0, n = value.size(); i < n; ++i) {
            rows.append(dict_value_to_python(value[i], convert_numpy_to_list));
        }
        return rows;
    }
    return convert_numpy_to_list ? array_to_list(value) : array_to_python(value);
}

}  // namespace py_core

namespace nd {

dict dict_from_python(const py::dict& host) {
    std::map<std::string, array> members;
    for (const auto& [key, value] : host) {
        auto text = key.cast<std::string>();
        array converted = py_core::python_to_array(value);
        members.try_emplace(std::move(text), std::move(converted));  // the first key stays
    }
    return dict::from_map(std::move(members));
}

}  // namespace nd
