import pytest

import _velari
from _velari import types


@pytest.mark.parametrize("made, text", [
    (types.Int32(), "int32"),
    (types.Bool(), "bool"),
    (types.Bytes(), "bytes"),
    (types.Float16(), "float16"),
    (types.UInt64(), "uint64"),
    (types.Array("text", 0), "text"),
    (types.Array("Float32", 2), "array(dtype=float32, shape=(None, None))"),
    (types.Array("FLOAT32", 3), "array(dtype=float32, shape=(None, None, None))"),
    (types.Array(types.Int64(), [3, -1]), "array(dtype=int64, shape=(3, None))"),
    (types.Array("uint8", [5]), "array(dtype=uint8, shape=(5))"),
    (types.Array("boolean", (2, 3)), "array(dtype=bool, shape=(2, 3))"),
    (types.Array("bool"), "array(dtype=bool, shape=(unknown))"),
    (types.Array(types.Array("int32", [2, 2]), 3), "array(dtype=int32, shape=(None, None, None))"),
    (types.Array(dtype="int16", shape=[]), "int16"),
])
def test_data_types_print_their_element_and_shape(made, text):
    assert isinstance(made, types.DataType)
    assert str(made) == text


def test_data_types_compare_by_element_and_shape():
    assert types.Array("int8", 0) == types.Int8()
    assert types.Array("int8", []) == types.Int8()
    assert types.Array("int8", [-2]) == types.Array("int8")
    assert types.Array("int8", 1) == types.Array("int8", [-1])
    assert types.Array("int8", 1) != types.Array("uint8", 1)
    assert types.Array("int8", [2]) != types.Array("int8", [3])
    # Another class falls back to Python's own comparison.
    assert (types.Int8() == "int8") is False
    assert types.Int8() != "int8"
    with pytest.raises(TypeError):
        hash(types.Int8())
    with pytest.raises(TypeError):
        types.DataType()


@pytest.mark.parametrize("name", ["str", "object", "bfloat16", "Str32", "INT 32", ""])
def test_unknown_names_raise_unknown_string_type_with_the_callers_text(name):
    with pytest.raises(_velari.UnknownStringType) as raised:
        types.Array(name, 1)
    assert str(raised.value) == f"The string '{name}' is not convertible to data type."
    assert _velari.UnknownStringType.__module__ == "_velari"
    assert _velari.UnknownStringType.__bases__ == (Exception,)


@pytest.mark.parametrize("args", [("int32", 256), ("int32", -1), ("int32", 2.0), ("int32", "3"),
                                  ("int32", [2 ** 31]), (3, 1)])
def test_arguments_no_overload_accepts_raise_type_error(args):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        types.Array(*args)


def test_struct_lists_fields_in_name_order_and_keeps_whole_types():
    made = types.Struct({"b": "int32", "a": types.Float32(), "c": types.Array("uint8", [-1, 3])})
    assert str(made) == "a: float32\nb: int32\nc: array(dtype=uint8, shape=(None, 3))"
    assert str(types.Struct({})) == ""
    nested = types.Struct({"p": types.Struct({"y": "int8", "x": "int8"}), "a": "text"})
    assert str(nested) == "a: text\np:\n    x: int8\n    y: int8"
    # A shaped struct shows its fields inside the array text.
    assert str(types.Array(types.Struct({"x": "bool"}), 1)) == "array(dtype=x: bool, shape=(None))"


def test_structs_are_equal_only_when_they_share_their_schema():
    s = types.Struct({"x": "int8"})
    assert s == s
    assert types.Struct({"x": "int8"}) != types.Struct({"x": "int8"})
    assert types.Array(s, 2) == types.Array(s, 2)
    assert types.Array(s, 2) != types.Array(types.Struct({"x": "int8"}), 2)
    assert s != types.Int8()


def test_struct_fails_on_the_first_unreadable_field_in_name_order():
    with pytest.raises(_velari.UnknownStringType, match=r"^The string 'Wrong' is not convertible to data type\.$"):
        types.Struct({"z": "nope", "c": "Wrong", "a": "int8"})
    with pytest.raises(TypeError):
        types.Struct([("a", "int8")])
    with pytest.raises(TypeError):
        types.Struct({1: "int8"})
    with pytest.raises(TypeError):
        types.Struct({"a": 3})
