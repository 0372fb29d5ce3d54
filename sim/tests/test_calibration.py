import numpy as np
import pytest

import pyostrel

SCALAR_CLASS = "<class 'pyostrel.calibration_object.ScalarCalibrationObject'>"


def test_kinds_and_fresh_handles(tool):
    gain = tool.mod.get_calibration_object("Gain")
    assert str(type(gain)) == SCALAR_CLASS
    assert isinstance(gain.value, float) and gain.value == 2.0
    curve = tool.mod.get_calibration_object("Curve")
    assert not isinstance(curve, pyostrel.calibration_object.ScalarCalibrationObject)
    assert curve.values.tolist() == [0.0, 100.0]
    assert tool.mod.get_calibration_object("Map").values.tolist() == [[0, 1, 2], [10, 11, 12]]
    assert tool.mod.get_calibration_object("Gain") is not gain


@pytest.mark.parametrize("name, attr, value, expected", [
    ("Gain", "value", -3, -3.0),
    ("Gain", "value", np.float32(0.5), 0.5),
    ("Curve", "values", np.array([5, 6]), [5.0, 6.0]),
    ("Curve", "values", [1.5, 2.5], [1.5, 2.5]),
    ("Map", "values", np.arange(6).reshape(2, 3) * 10, [[0, 10, 20], [30, 40, 50]]),
])
def test_write_reaches_device(tool, name, attr, value, expected):
    setattr(tool.mod.get_calibration_object(name), attr, value)
    current = getattr(tool.mod.get_calibration_object(name), attr)
    assert (current.tolist() if attr == "values" else current) == expected


def test_written_array_is_copied(tool):
    new = np.array([1.0, 2.0])
    tool.mod.get_calibration_object("Curve").values = new
    new[0] = 99
    assert tool.mod.get_calibration_object("Curve").values.tolist() == [1.0, 2.0]


def test_read_array_cannot_be_edited_in_place(tool):
    values = tool.mod.get_calibration_object("Curve").values
    with pytest.raises(ValueError, match="read-only"):
        values[0] = 5
    assert tool.mod.get_calibration_object("Curve").values.tolist() == [0.0, 100.0]


@pytest.mark.parametrize("name, attr, value, error, message", [
    ("Gain", "value", "3.0", pyostrel.CalibrationTypeError, "takes a number, got str"),
    ("Gain", "value", None, pyostrel.CalibrationTypeError, "takes a number"),
    ("Gain", "value", True, pyostrel.CalibrationTypeError, "takes a number"),
    ("Gain", "value", np.array([1.0]), pyostrel.CalibrationTypeError, "takes a number"),
    ("Gain", "value", float("nan"), pyostrel.CalibrationValueError, "finite"),
    ("Gain", "value", 10.5, pyostrel.CalibrationValueError, "outside its limits [-10.0, 10.0] V"),
    ("Curve", "values", np.array([1.0, 2.0, 3.0]), pyostrel.CalibrationValueError,
     "shape (2,), got (3,)"),
    ("Curve", "values", np.array(["a", "b"]), pyostrel.CalibrationTypeError, "array of numbers"),
    ("Curve", "values", np.array([1.0, np.inf]), pyostrel.CalibrationValueError, "finite"),
    ("Curve", "values", [[1.0], [2.0, 3.0]], pyostrel.CalibrationValueError, "'Curve'"),
    ("Map", "values", np.zeros((3, 2)), pyostrel.CalibrationValueError, "shape (2, 3), got (3, 2)"),
    ("Map", "values", np.full((2, 3), 501.0), pyostrel.CalibrationValueError, "outside its limits"),
    ("Map", "values", np.array([]), pyostrel.CalibrationValueError, "got (0,)"),
    ("Gain", "values", np.array([1.0]), AttributeError, "keeps its value in 'value'"),
    ("Curve", "value", 1.0, AttributeError, "keeps its value in 'values'"),
])
def test_rejected_write_keeps_value(tool, name, attr, value, error, message):
    def stored():
        return [tool.mod.get_calibration_object("Gain").value,
                tool.mod.get_calibration_object("Curve").values.tolist(),
                tool.mod.get_calibration_object("Map").values.tolist()]

    before = stored()
    with pytest.raises(error) as err:
        setattr(tool.mod.get_calibration_object(name), attr, value)
    assert message in str(err.value)
    assert stored() == before


@pytest.mark.parametrize("name, error", [("Nope", pyostrel.UnknownCalibrationError),
                                         ("gain", pyostrel.UnknownCalibrationError),
                                         (3, TypeError)])
def test_unknown_name(tool, name, error):
    with pytest.raises(error) as err:
        tool.mod.get_calibration_object(name)
    if error is pyostrel.UnknownCalibrationError:
        assert isinstance(err.value, KeyError)
        assert str(err.value) == f"device module 'TestECU' has no calibration object named {name!r}"


def test_offline_device(tool):
    tool.mod.switch_ecu_on_offline(online=False)
    with pytest.raises(pyostrel.DeviceOfflineError, match="offline"):
        tool.mod.get_calibration_object("Gain")
    with pytest.raises(pyostrel.DeviceOfflineError):
        tool.app.start_data_acquisition()
    tool.mod.switch_ecu_on_offline(online=True)
    tool.app.start_data_acquisition()
    with pytest.raises(pyostrel.StateError, match="while data acquisition runs"):
        tool.mod.switch_ecu_on_offline(online=False)
    with pytest.raises(TypeError):
        tool.mod.switch_ecu_on_offline(online="yes")
    assert tool.mod.online


def test_reloading_configuration_replaces_module(tool, make_project, small_config):
    tool.mod.get_calibration_object("Gain").value = 5.0
    small_config["module"]["name"] = "OtherECU"
    make_project(small_config, name="other.ocf")
    tool.app.load_ocf_file(ocf_file="E:\\Proj\\other.ocf")
    with pytest.raises(pyostrel.StateError, match="replaced"):
        tool.mod.get_calibration_object("Gain")
    fresh = tool.app.get_module_by_index(0)
    fresh.switch_ecu_on_offline(online=True)
    assert fresh.name == "OtherECU" and fresh.get_calibration_object("Gain").value == 2.0


def test_faulty_reload_keeps_loaded_configuration(tool, make_project):
    make_project("{not json", name="broken.ocf")
    with pytest.raises(pyostrel.ConfigError):
        tool.app.load_ocf_file(ocf_file="E:\\Proj\\broken.ocf")
    with pytest.raises(pyostrel.PathNotFoundError):
        tool.app.load_ocf_file(ocf_file="E:\\Proj\\missing.ocf")
    assert tool.app.get_module_by_index(0) is tool.mod
    assert tool.mod.get_calibration_object("Gain").value == 2.0


def test_reload_refused_while_acquiring(tool):
    tool.app.start_data_acquisition()
    with pytest.raises(pyostrel.StateError, match="while data acquisition runs"):
        tool.app.load_ocf_file(ocf_file="E:\\Proj\\config.ocf")
    assert tool.app.get_module_by_index(0) is tool.mod
