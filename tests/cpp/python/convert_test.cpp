// The Python bridge inside an embedded interpreter: which engine arrays Python values become,
// NumPy buffers read in place, and the Dict class's comparisons of JSON-backed dictionaries.
#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/numpy.h>

#include "nd/json/json_array.hpp"
#include "log/operation.hpp"
#include "python/bindings.hpp"
#include "python/host.hpp"
#include "runtime/async/async.hpp"
#include "python/convert.hpp"
#include "python/dict_variant.hpp"
#include "runtime/qen/const_json.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace py = pybind11;

// The embedded interpreter, NumPy and pybind11's internals keep allocations for the life of the
// process and free them at no defined point; the leak checker reports them at exit.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libpython3\n"
           "leak:_multiarray_umath\n"
           "leak:pybind11::detail::get_internals\n"
           "leak:pybind11::detail::get_local_internals\n";
}

PYBIND11_EMBEDDED_MODULE(velari_embedded, module) {
    velari_api_py::register_exceptions(module);
    velari_api_py::define_core(module);
}

namespace {

class interpreter_environment : public ::testing::Environment {
public:
    void SetUp() override {
        interpreter_ = std::make_unique<py::scoped_interpreter>();
        py::globals()["velari_embedded"] = py::module_::import("velari_embedded");
        py::exec("import numpy as np");
    }
    void TearDown() override { interpreter_.reset(); }

private:
    std::unique_ptr<py::scoped_interpreter> interpreter_;
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new interpreter_environment);

py::object eval(const char* expression) { return py::eval(expression, py::globals()); }

struct conversion_case {
    const char* expression;
    nd::dtype dtype;
    int ndim;
    nd::storage_kind kind;
    bool is_dynamic;
    bool is_none;
};

TEST(python_to_array, each_python_value_becomes_its_array) {
    using k = nd::storage_kind;
    const conversion_case cases[] = {
        {"True", nd::dtype::boolean, 0, k::inline_value, false, false},
        {"7", nd::dtype::int64, 0, k::inline_value, false, false},
        {"-2**63", nd::dtype::int64, 0, k::inline_value, false, false},
        {"1.5", nd::dtype::float64, 0, k::inline_value, false, false},
        {"None", nd::dtype::unknown, 0, k::inline_holder, false, true},
        {"'a' * 39", nd::dtype::str, 0, k::inline_value, false, false},
        {"'a' * 40", nd::dtype::str, 0, k::inline_holder, false, false},
        {"'\\u00e9' * 20", nd::dtype::str, 0, k::inline_holder, false, false},
        {"[]", nd::dtype::uint8, 1, k::inline_holder, true, false},
        {"()", nd::dtype::uint8, 1, k::inline_holder, true, false},
        {"[1, 'a']", nd::dtype::int64, 1, k::inline_holder, true, false},
        {"[[1.0, 2.0], [3.0]]", nd::dtype::float64, 2, k::inline_holder, true, false},
        {"{'a': 1}", nd::dtype::object, 0, k::inline_holder, false, false},
        {"np.zeros((2, 3), np.float32)", nd::dtype::float32, 2, k::shared_holder, false, false},
        {"np.zeros(4, np.float16)", nd::dtype::float16, 1, k::shared_holder, false, false},
        {"np.zeros(4, np.uint64)", nd::dtype::uint64, 1, k::shared_holder, false, false},
        {"np.zeros(4, np.bool_)", nd::dtype::boolean, 1, k::shared_holder, false, false},
        {"np.float32(1.5)", nd::dtype::float64, 0, k::inline_value, false, false},
        {"np.int16(3)", nd::dtype::int64, 0, k::inline_value, false, false},
        {"np.bool_(True)", nd::dtype::boolean, 0, k::inline_value, false, false},
        {"np.array(2.0)", nd::dtype::float64, 0, k::inline_value, false, false},
        {"np.zeros(3, np.longlong)", nd::dtype::int64, 1, k::inline_holder, true, false},
        {"np.zeros(3, '>f4')", nd::dtype::float64, 1, k::inline_holder, true, false},
        {"np.array(['ab', 'c'])", nd::dtype::str, 1, k::inline_holder, true, false},
        {"b'ab'", nd::dtype::bytes, 1, k::shared_holder, false, false},
        {"[b'a', b'bc']", nd::dtype::bytes, 2, k::inline_holder, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const nd::array a = py_core::python_to_array(eval(c.expression));
        EXPECT_EQ(a.dtype(), c.dtype);
        EXPECT_EQ(a.ndim(), c.ndim);
        EXPECT_EQ(a.kind(), c.kind);
        EXPECT_EQ(a.is_dynamic(), c.is_dynamic);
        EXPECT_EQ(a.is_none(), c.is_none);
    }
}

TEST(python_to_array, values_survive_the_conversion) {
    EXPECT_EQ(py_core::python_to_array(eval("-2**63")).value<std::int64_t>(0), INT64_MIN);
    EXPECT_EQ(py_core::python_to_array(eval("np.float32(0.5)")).value<double>(0), 0.5);
    const nd::array mixed = py_core::python_to_array(eval("[1, 'a']"));
    EXPECT_EQ(mixed[1].dtype(), nd::dtype::str);
    const nd::array text = py_core::python_to_array(eval("'\\u00e9' * 20"));
    EXPECT_EQ(text.data().size(), 40U);
    // The later of two keys with the same text wins here (a Dict restored from a dict keeps the first).
    const nd::array d = py_core::python_to_array(eval("{'a': 1, b'a': 2}"));
    EXPECT_EQ(d.value<nd::dict>(0).at("a").value<int>(0), 2);
    // An object with an `array` attribute goes through NumPy's own conversion.
    py::exec("class Holder:\n    array = [[1, 2], [3, 4]]\n", py::globals());
    const nd::array held = py_core::python_to_array(eval("Holder()"));
    EXPECT_EQ(held.dtype(), nd::dtype::int64);
    EXPECT_EQ(held.shape(), (qen::shape{2, 2}));
    EXPECT_EQ(held.value<int>(3), 4);
}

TEST(python_to_array, refusals_name_their_cause) {
    struct refusal {
        const char* expression;
        const char* message_start;
    };
    const refusal cases[] = {
        {"{1, 2}",
         "Unsupported Python type: {1, 2}. Velari supports only python basic types, dict, list, tuple and numpy.array."},
        {"3j", "Unsupported Python type: 3j."},
        {"2**63", "Unable to cast Python instance"},
        {"{1: 'a'}", "Unable to cast Python instance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        try {
            py_core::python_to_array(eval(c.expression));
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0U) << e.what();
        }
    }
    EXPECT_THROW(py_core::python_to_array(eval("{1, 2}")), py_core::unsupported_python_type);
    EXPECT_THROW(py_core::python_to_array(eval("2**63")), py::cast_error);
}

TEST(numpy_to_array, contiguous_buffers_are_read_in_place_and_released_from_any_thread) {
    py::object source = eval("np.arange(6, dtype=np.float32).reshape(2, 3)");
    const auto* buffer = static_cast<const std::uint8_t*>(py::array(source).data());
    const auto references = Py_REFCNT(source.ptr());
    auto adopted = std::make_unique<nd::array>(py_core::python_to_array(source));
    EXPECT_EQ(adopted->data().data(), buffer);
    EXPECT_EQ(adopted->data().size(), 24U);
    EXPECT_EQ(Py_REFCNT(source.ptr()), references + 1);
    nd::array row = (*adopted)[1];
    EXPECT_EQ(row.value<float>(2), 5.0F);
    adopted.reset();
    EXPECT_EQ(Py_REFCNT(source.ptr()), references + 1);  // the row still shares the buffer
    {
        py::gil_scoped_release unlocked;
        std::thread([moved = std::move(row)]() mutable { moved = nd::array(); }).join();
    }
    EXPECT_EQ(Py_REFCNT(source.ptr()), references);

    // A transposed array is copied once into row-major order.
    py::object transposed = eval("np.arange(6, dtype=np.int16).reshape(2, 3).T");
    const nd::array copied = py_core::python_to_array(transposed);
    EXPECT_EQ(copied.shape(), (qen::shape{3, 2}));
    EXPECT_EQ(copied.value<int>(1), 3);
}

nd::dict json_dict(const char* text) { return nd::from_json(qen::const_json::parse(text)).value<nd::dict>(0); }

TEST(dict_equality, json_dictionaries_compare_by_the_engines_json_equality) {
    struct equality_case {
        const char* left;
        const char* right;
        bool equal;
    };
    const equality_case cases[] = {
        {R"({"a": 1, "b": [1, 2]})", R"({"b": [1, 2], "a": 1})", true},
        {R"({"a": 1})", R"({"a": 1.0})", true},
        {R"({"a": true})", R"({"a": 1})", false},
        {R"({"a": [true]})", R"({"a": [1]})", false},
        {R"({"a": null})", R"({"a": {}})", false},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        const base::dict_variant right(json_dict(c.right));
        EXPECT_EQ(json_dict(c.left) == right, c.equal);
        EXPECT_EQ(json_dict(c.left) != right, !c.equal);
    }
}

TEST(dict_equality, python_side_goes_through_the_bound_class) {
    py::globals()["left"] = py::cast(json_dict(R"({"a": 1, "b": "x", "c": {"d": [1, 2]}})"));
    py::globals()["same"] = py::cast(json_dict(R"({"c": {"d": [1, 2]}, "b": "x", "a": 1.0})"));
    EXPECT_TRUE(eval("left == same").cast<bool>());
    EXPECT_FALSE(eval("left != same").cast<bool>());
    EXPECT_TRUE(eval("left.to_dict(True) == {'a': 1, 'b': 'x', 'c': {'d': [1, 2]}}").cast<bool>());
    // Against a Python dict the dict's own answer counts; a nested dictionary value is a dict.
    EXPECT_TRUE(eval("left == {'a': 1, 'b': 'x', 'c': {'d': [1, 2]}}").cast<bool>());
    EXPECT_TRUE(eval("left != {'a': 1, 'b': 'y', 'c': {'d': [1, 2]}}").cast<bool>());
    EXPECT_EQ(eval("str(left)").cast<std::string>(), R"({"a":1,"b":"x","c":{"d":[1,2]}})");
    EXPECT_TRUE(eval("isinstance(left['c'], velari_embedded.core.Dict)").cast<bool>());
    EXPECT_THROW(eval("left == None"), py::error_already_set);
}

TEST(array_to_python, rows_of_text_and_dictionaries_become_lists) {
    struct listed {
        const char* json;
        const char* python;
    };
    const listed cases[] = {
        {R"(["a", "bc"])", "['a', 'bc']"},
        {R"([{"a": 1}, {"b": [1.5]}])", "[{'a': 1}, {'b': [1.5]}]"},
        {R"([[1, 2], [3]])", "[[1, 2], [3]]"},
        {R"({"k": "v"})", "{'k': 'v'}"},
        {R"("text")", "'text'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const nd::array a = nd::from_json(qen::const_json::parse(c.json));
        const py::object plain = py_core::array_to_list(a);
        EXPECT_TRUE(plain.equal(eval(c.python))) << py::repr(plain).cast<std::string>();
        // The NumPy style holds the same values: Dicts and arrays compare through to_list.
        py::globals()["converted"] = py_core::array_to_python(a);
        py::exec(R"(
def plain(v):
    if isinstance(v, list):
        return [plain(x) for x in v]
    if isinstance(v, velari_embedded.core.Dict):
        return v.to_dict(True)
    if isinstance(v, np.ndarray):
        return v.tolist()
    return v
)", py::globals());
        EXPECT_TRUE(eval("plain(converted)").equal(eval(c.python)));
    }
}

TEST(start_engine, a_second_start_keeps_the_running_queues) {
    velari_api_py::start_engine();
    async::queue* first = async::background_queue();
    ASSERT_NE(first, nullptr);
    velari_api_py::start_engine();
    EXPECT_EQ(async::background_queue(), first);
    EXPECT_TRUE(tavrel::operation_registry::instance()->contains("createColumn"));
    py::gil_scoped_release unlocked;
    auto answer = async::to_std_future(async::run_on(*async::background_queue(), [] { return 41; })
                                           .then([](int v) { return v + 1; }));
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), 42);
}

}  // namespace
