"""get_sig and set_sig against the recording fake."""

import math

import numpy as np
import pytest

import fake_tool
import ostrel
import reference
from reliability_support import BY_ID

START = [name for name, _ in BY_ID["start_mse"].journey]


@pytest.mark.parametrize("state, starts", [(2, False), (2.0, False), (0, True), (5, True), (None, True),
                                           (float("nan"), True)])
@pytest.mark.parametrize("method, args", [("get_sig", ("gain",)), ("set_sig", ("gain", 1))])
def test_measurement_started_unless_recording(opened, tool, state, starts, method, args):
    tool.state = state
    getattr(opened, method)(*args)
    before_fetch = tool.names()[:tool.names().index("module.get_calibration_object")]
    start = START if state != 5 else ["recorder.get_state"]
    assert before_fetch == ["recorder.get_state"] + (start if starts else [])


def test_get_scalar_returns_value_unconverted(opened, tool):
    tool.state = 2
    marker = object()
    tool.objects["gain"].value = marker
    assert opened.get_sig("gain") is marker
    assert tool.calls[-1] == ("module.get_calibration_object", ("gain",), {})


@pytest.mark.parametrize("name, expected", [("curve", [1.0, 2.0, 3.0]), ("map", [[1, 2], [3, 4]])])
def test_get_array_returns_lists(opened, tool, name, expected):
    tool.state = 2
    result = opened.get_sig(name)
    assert result == expected and type(result) is list and all(type(r) is not np.ndarray for r in result)


class Sub(fake_tool.ScalarCalibrationObject):
    pass


def test_scalar_subclass_takes_the_values_path(tool):
    def setup(tool, o, module):
        tool.objects["sub"] = Sub(1.0)

    call = lambda o: o.get_sig("sub")  # noqa: E731
    got = reference.run(ostrel, call, setup, tool=tool, state=2)
    assert type(got.error) is AttributeError and "values" in str(got.error)
    assert got.outcome() == reference.expect(call, setup, state=2).outcome()


def test_each_access_fetches_again(opened, tool):
    tool.state = 2
    opened.get_sig("gain")
    opened.get_sig("gain")
    assert tool.names().count("module.get_calibration_object") == 2


@pytest.mark.parametrize("val, expected", [
    ("1.5", 1.5), (b"1.5", 1.5), (" 1_000 ", 1000.0), (True, 1.0), (3, 3.0), (2.5, 2.5), ("inf", math.inf),
])
def test_set_scalar_converts_like_float(opened, tool, val, expected):
    tool.state = 2
    assert opened.set_sig("gain", val) is None
    assert tool.objects["gain"].value == expected and type(tool.objects["gain"].value) is float


@pytest.mark.parametrize("val, error", [("abc", ValueError), ((1.0,), TypeError), ([], None)])
def test_set_value_is_prepared_before_the_fetch(tool, val, error):
    call = lambda o: o.set_sig("gain", val)  # noqa: E731
    got = reference.run(ostrel, call, tool=tool, state=2)
    assert got.outcome() == reference.expect(call, state=2).outcome()
    assert type(got.error) is error if error else got.error is None
    if error is None:  # an empty list is a list: it takes the array path
        assert tool.objects["gain"].values.shape == (0,)
    else:
        assert "module.get_calibration_object" not in got.names
        assert tool.objects["gain"].value == 1.5


def test_set_list_builds_the_array_first(opened, tool):
    tool.state = 2
    opened.set_sig("map", [[5, 6], [7, 8]])
    assert tool.names() == [name for name, _ in BY_ID["set_sig-list-at-2"].journey]
    assert tool.calls[1] == ("np.array", ([[5, 6], [7, 8]],), {})
    np.testing.assert_array_equal(tool.objects["map"].values, [[5, 6], [7, 8]])


def test_only_an_exact_list_takes_the_array_path(opened, tool):
    class Items(list):
        pass

    tool.state = 2
    with pytest.raises(TypeError):
        opened.set_sig("gain", Items([1.0]))
    assert "np.array" not in tool.names()


def test_set_chooses_by_value_type_not_object_kind(opened, tool):
    tool.state = 2
    opened.set_sig("curve", 4)
    assert tool.objects["curve"].value == 4.0
    opened.set_sig("gain", [1, 2])
    np.testing.assert_array_equal(tool.objects["gain"].values, [1, 2])


def test_keywords_and_extra_arguments(opened, tool):
    tool.state = 2
    opened.set_sig(sig="gain", val="2")
    assert opened.get_sig("gain", 1, 2, other=3) == 2.0


class Value:
    """Answers both branches: `.value` for the scalar one, `.values` for the array one."""
    value = "scalar"
    values = np.array([0.0])


def made(module, qualname, base=Value, **namespace):
    cls = type(base)("X", (base,), namespace)
    cls.__module__, cls.__qualname__ = module, qualname
    return cls


class Text(str):
    pass


class Shown(type):
    def __repr__(cls):
        return "<class 'pyostrel.calibration_object.ScalarCalibrationObject'>"


@pytest.mark.parametrize("cls, scalar", [
    (made("pyostrel.calibration_object", "ScalarCalibrationObject"), True),
    (made("pyostrel.calibration_object", "ArrayCalibrationObject"), False),
    (made("pyostrel", "calibration_object.ScalarCalibrationObject"), True),  # the same text, split elsewhere
    (made("builtins", "pyostrel.calibration_object.ScalarCalibrationObject"), False),  # printed by its name
    (made("pyostrel.calibration_object", "ScalarCalibrationObject", base=type("V", (Shown("B", (Value,), {}),), {})),
     True),
    (Shown("Y", (Value,), {}), True),  # a metaclass's own text
    (made(Text("pyostrel.calibration_object"), Text("ScalarCalibrationObject")), True),
    (made(5, "ScalarCalibrationObject"), False),  # printed by its bare name, "<class 'X'>"
], ids=["scalar", "array", "dotted-name", "builtins", "subclassed-metaclass", "metaclass-text", "str-subclass-names",
        "module-not-text"])
def test_scalar_class_told_by_its_printed_text(opened, tool, cls, scalar):
    # str(type(res)) decides, however the class came by its text
    tool.state = 2
    tool.objects["gain"] = cls()
    assert str(type(tool.objects["gain"])) == "<class 'pyostrel.calibration_object.ScalarCalibrationObject'>" or not scalar
    assert opened.get_sig("gain") == ("scalar" if scalar else [0.0])
