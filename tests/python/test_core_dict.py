import pickle

import numpy as np
import pytest

import _velari
from _velari.core import Dict


def make_dict(members):
    """A Dict restored from a Python dict, as unpickling does."""
    d = Dict.__new__(Dict)
    d.__setstate__(members)
    return d


def test_dict_from_python_converts_every_supported_value():
    d = make_dict({"b": 1, "a": "text", "f": 2.5, "t": True, "n": None, "l": [1, 2, 3],
                   "arr": np.arange(6, dtype=np.float32).reshape(2, 3), "nested": {"z": 1, "y": [1.5]},
                   "raw": b"\x00\x01"})
    # Keys come back sorted by their bytes.
    assert d.keys() == ["a", "arr", "b", "f", "l", "n", "nested", "raw", "t"]
    assert len(d) == 9
    assert "arr" in d and "missing" not in d
    assert d["a"] == "text"
    assert d["n"] is None
    assert d["raw"] == b"\x00\x01"
    b = d["b"]
    assert isinstance(b, np.ndarray) and b.dtype == np.int64 and b.shape == () and b == 1
    assert d["f"].dtype == np.float64 and d["f"] == 2.5
    assert d["t"].dtype == np.bool_ and bool(d["t"]) is True
    assert d["l"].tolist() == [1, 2, 3]
    arr = d["arr"]
    assert arr.dtype == np.float32 and arr.shape == (2, 3) and arr.tolist() == [[0, 1, 2], [3, 4, 5]]
    nested = d["nested"]
    assert isinstance(nested, Dict) and nested.keys() == ["y", "z"]
    assert d.to_dict(True)["nested"] == {"y": [1.5], "z": 1}


def test_numpy_values_read_in_place_stay_read_only_and_alive():
    d = make_dict({"v": np.array([1.0, 2.0], dtype=np.float64)})
    v = d["v"]
    with pytest.raises(ValueError):
        v[0] = 5.0
    del d
    assert v.tolist() == [1.0, 2.0]


def test_to_dict_styles_and_pickling():
    d = make_dict({"x": [1, 2], "s": "a", "inner": {"k": 3}})
    numpy_style = d.to_dict()
    assert isinstance(numpy_style["x"], np.ndarray)
    assert isinstance(numpy_style["inner"], dict)
    assert d.to_dict(convert_numpy_to_list=True) == {"inner": {"k": 3}, "s": "a", "x": [1, 2]}
    # None converts as false.
    assert isinstance(d.to_dict(None)["x"], np.ndarray)
    restored = pickle.loads(pickle.dumps(d))
    assert isinstance(restored, Dict)
    assert restored.to_dict(True) == d.to_dict(True)


def test_the_first_of_two_keys_with_the_same_text_stays():
    d = make_dict({"a": 1, b"a": 2})
    assert d.keys() == ["a"]
    assert d["a"] == 1


@pytest.mark.parametrize("members, error, text", [
    ({1: "x"}, RuntimeError, "Unable to cast Python instance"),
    ({"a": {1, 2}}, _velari.UnsupportedPythonType,
     "Unsupported Python type: {1, 2}. Velari supports only python basic types, dict, list, tuple and numpy.array."),
    ({"a": 3j}, _velari.UnsupportedPythonType, "Unsupported Python type: 3j."),
    ({"a": 2 ** 63}, RuntimeError, "Unable to cast Python instance"),
])
def test_unconvertible_members_fail_with_their_error(members, error, text):
    with pytest.raises(error) as raised:
        make_dict(members)
    assert str(raised.value).startswith(text)


def test_self_containing_values_are_refused():
    loop = []
    loop.append(loop)
    with pytest.raises(RuntimeError, match=r"^Python value nested deeper than 512 levels\.$"):
        make_dict({"a": loop})


def test_dict_compared_with_python_dict_uses_pythons_answer():
    d = make_dict({"a": 1, "b": "x", "c": None})
    assert d == {"a": 1, "b": "x", "c": None}
    assert not (d != {"a": 1, "b": "x", "c": None})
    assert d != {"a": 2, "b": "x", "c": None}
    assert d == {"c": None, "b": "x", "a": 1.0}
    assert d != {"a": 1}
    with pytest.raises(ValueError, match="truth value"):
        _ = make_dict({"v": np.array([1, 2])}) == {"v": np.array([1, 2])}
    with pytest.raises(TypeError):
        _ = d == None  # noqa: E711
    with pytest.raises(TypeError):
        _ = d == 3
    with pytest.raises(TypeError):
        hash(d)


def test_dicts_without_json_cannot_compare_with_each_other():
    a = make_dict({"a": 1})
    with pytest.raises(RuntimeError, match="data\\(\\) method is not implemented for this array"):
        _ = a == make_dict({"a": 1})


def test_dict_has_no_constructor_and_no_iteration():
    with pytest.raises(TypeError, match="No constructor defined"):
        Dict()
    with pytest.raises(TypeError):
        iter(make_dict({"a": 1})).__next__()
    with pytest.raises(IndexError, match="^Key not found$"):
        make_dict({"a": 1})["b"]


@pytest.mark.parametrize("dtype, expected", [
    (np.bool_, np.bool_), (np.uint8, np.uint8), (np.int8, np.int8), (np.uint16, np.uint16),
    (np.int16, np.int16), (np.uint32, np.uint32), (np.int32, np.int32), (np.uint64, np.uint64),
    (np.int64, np.int64), (np.float32, np.float32), (np.float64, np.float64), (np.float16, np.float16),
    # Element types that are not read in place arrive element by element, as Python scalars.
    (np.longlong, np.int64), (np.dtype(">f4"), np.float64),
])
def test_numpy_arrays_come_back_with_their_values_and_dtype(dtype, expected):
    source = np.arange(6).reshape(2, 3).astype(dtype)
    back = make_dict({"v": source})["v"]
    assert back.dtype == expected
    assert back.shape == (2, 3)
    assert back.tolist() == source.tolist()


def test_non_contiguous_and_zero_dimensional_numpy_values():
    transposed = np.arange(6, dtype=np.int16).reshape(2, 3).T
    assert make_dict({"t": transposed})["t"].tolist() == transposed.tolist()
    scalars = make_dict({"a": np.array(2.5, dtype=np.float32), "b": np.int8(-3), "c": np.str_("x")})
    assert scalars["a"].dtype == np.float64 and scalars["a"] == 2.5
    assert scalars["b"].dtype == np.int64 and scalars["b"] == -3
    assert scalars["c"] == "x"
    texts = make_dict({"s": np.array(["ab", "c"])})["s"]
    assert texts == ["ab", "c"]
