"""Characteristic kinds and record layouts beyond plain values, curves and maps."""

import json
import logging
import re
import struct

import numpy as np
import pytest

import pyostrel
from pyostrel import config
from pyostrel.calibration_object import (AxisCalibrationObject, Cube4CalibrationObject,
                                         Cube5CalibrationObject, CuboidCalibrationObject)
from test_description import a2l_project, wrap  # noqa: F401  (a fixture)

# Two axis points of a UWORD each, alternating with UBYTE function values.
ALTERNATE = """
    /begin RECORD_LAYOUT RL_ALT NO_AXIS_PTS_X 1 UBYTE AXIS_PTS_X 2 UWORD {order} DIRECT
      FNC_VALUES 3 UBYTE {mode} DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_ALT2 AXIS_PTS_X 1 UWORD INDEX_INCR DIRECT
      AXIS_PTS_Y 2 UWORD INDEX_INCR DIRECT FNC_VALUES 3 UBYTE {mode} DIRECT /end RECORD_LAYOUT
    /begin CHARACTERISTIC C "" CURVE 0x100 RL_ALT 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 4 0 1000 /end AXIS_DESCR
    /end CHARACTERISTIC
    /begin CHARACTERISTIC M "" MAP 0x200 RL_ALT2 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 1000 /end AXIS_DESCR
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 3 0 1000 /end AXIS_DESCR
    /end CHARACTERISTIC"""


@pytest.mark.parametrize("order, curve_x, curve_values", [
    ("INDEX_INCR", [10, 20, 30], [1, 2, 3]),
    ("INDEX_DECR", [30, 20, 10], [3, 2, 1]),  # each point keeps the value stored with it
])
def test_curve_alternating_with_x(a2l_project, order, curve_x, curve_values):
    text = wrap(ALTERNATE.format(order=order, mode="ALTERNATE_WITH_X"))
    # 3 of 4 points: count, then (x, value) pairs of 3 bytes each
    record = bytes([3]) + b"".join(struct.pack("<HB", x, v) for x, v in ((10, 1), (20, 2), (30, 3)))
    spec = config.load(a2l_project(text, {0x100: record})).calibrations["C"]
    np.testing.assert_array_equal(spec.x, curve_x)
    np.testing.assert_array_equal(spec.initial, curve_values)


@pytest.mark.parametrize("mode, record", [
    # x alternates with the values along y at the place of FNC_VALUES, after the y points: x0 v00 v01 v02 x1 ...
    ("ALTERNATE_WITH_X", struct.pack("<HHH", 5, 6, 7) + struct.pack("<HBBB", 1, 11, 12, 13)
     + struct.pack("<HBBB", 2, 21, 22, 23)),
    # y alternates with the values along x: x points first, then y0 v00 v10 y1 v01 v11 ...
    ("ALTERNATE_WITH_Y", struct.pack("<HH", 1, 2) + struct.pack("<HBB", 5, 11, 21)
     + struct.pack("<HBB", 6, 12, 22) + struct.pack("<HBB", 7, 13, 23)),
])
def test_map_alternating_with_an_axis(a2l_project, mode, record):
    text = wrap(ALTERNATE.format(order="INDEX_INCR", mode=mode))
    spec = config.load(a2l_project(text, {0x200: record})).calibrations["M"]
    np.testing.assert_array_equal(spec.x, [1, 2])
    np.testing.assert_array_equal(spec.y, [5, 6, 7])
    np.testing.assert_array_equal(spec.initial, [[11, 12, 13], [21, 22, 23]])


@pytest.fixture
def tool_on(a2l_project, clock, tmp_path):
    """The device module of a description and image, online."""
    opened = []

    def open_(text, image=None, module=None):
        ocf = a2l_project(text, image, module)
        app = pyostrel.Ostrel(project_path=str(tmp_path))
        app.load_ocf_file(ocf_file=str(ocf))
        opened.append(app)
        mod = app.get_module_by_index(0)
        mod.switch_ecu_on_offline(online=True)
        return mod
    yield open_
    for app in opened:
        app.exit()


@pytest.fixture
def ostrel_on(ostrel, drives):
    """The compiled module's tool on a description and image in E:\\K."""
    tools = []

    def open_(text, image):
        import bincopy
        folder = drives / "E" / "K"
        folder.mkdir(parents=True)
        (folder / "dev.a2l").write_text(text)
        binfile = bincopy.BinFile()
        for address, data in image.items():
            binfile.add_binary(data, address=address)
        (folder / "dev.hex").write_text(binfile.as_ihex())
        (folder / "dev.ocf").write_text(json.dumps(
            {"module": {"name": "Dev", "a2l": "dev.a2l", "image": "dev.hex"}}))
        tool = ostrel.Ostrel("E:\\K", "E:\\K\\dev.ocf")
        tools.append(tool)
        return tool
    yield open_
    for tool in tools:
        tool.close()


# An AXIS_PTS of 3 of at most 4 points (raw x10 rpm), shared by a curve and a map.
SHARED_AXIS = """
    /begin COMPU_METHOD CM_rpm "" LINEAR "%6.0" "rpm" COEFFS_LINEAR 10 0 /end COMPU_METHOD
    /begin RECORD_LAYOUT RL_PTS NO_AXIS_PTS_X 1 UBYTE AXIS_PTS_X 2 UBYTE INDEX_INCR DIRECT
    /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_V FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_MY AXIS_PTS_Y 1 UBYTE INDEX_INCR DIRECT
      FNC_VALUES 2 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin AXIS_PTS SpeedPts "engine speed points" 0x100 NO_INPUT_QUANTITY RL_PTS 0 CM_rpm 4 0 2000
    /end AXIS_PTS
    /begin CHARACTERISTIC Boost "" CURVE 0x200 RL_V 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR COM_AXIS NO_INPUT_QUANTITY CM_rpm 4 0 2000 AXIS_PTS_REF SpeedPts
      /end AXIS_DESCR
    /end CHARACTERISTIC
    /begin CHARACTERISTIC Spark "" MAP 0x300 RL_MY 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR COM_AXIS NO_INPUT_QUANTITY CM_rpm 4 0 2000 AXIS_PTS_REF SpeedPts
      /end AXIS_DESCR
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 100 /end AXIS_DESCR
    /end CHARACTERISTIC"""
SHARED_IMAGE = {0x100: bytes([3, 10, 20, 30]), 0x200: bytes([1, 2, 3]),
                0x300: bytes([0, 100, 11, 21, 31, 12, 22, 32])}


def test_axis_points_are_an_object_their_users_share(tool_on):
    mod = tool_on(wrap(SHARED_AXIS), SHARED_IMAGE)
    points = mod.get_calibration_object("SpeedPts")
    assert isinstance(points, AxisCalibrationObject) and points.unit == "rpm"
    np.testing.assert_array_equal(points.values, [100, 200, 300])
    curve, table = mod.get_calibration_object("Boost"), mod.get_calibration_object("Spark")
    np.testing.assert_array_equal(curve.axes[0], [100, 200, 300])
    np.testing.assert_array_equal(table.axes[1], [0, 100])
    np.testing.assert_array_equal(table.values, [[11, 12], [21, 22], [31, 32]])
    points.values = [151, 249, 350]  # held as the ECU can: raw steps of 10 rpm
    np.testing.assert_array_equal(points.values, [150, 250, 350])
    for user in (curve, table):  # both see the shared axis as it is now
        np.testing.assert_array_equal(user.axes[0], [150, 250, 350])
    with pytest.raises(ValueError):
        curve.axes[0][0] = 1  # a copy, read-only: edits would not reach the device


@pytest.mark.parametrize("points, message", [
    ([300, 200, 100], r"axis points of 'SpeedPts' must rise strictly"),
    ([100, 100, 300], r"axis points of 'SpeedPts' must rise strictly"),
    ([100, 200, 3000], r"outside its limits"),
    ([100, 200], r"shape \(3,\)"),
])
def test_axis_points_refuse_what_no_axis_can_be(tool_on, points, message):
    mod = tool_on(wrap(SHARED_AXIS), SHARED_IMAGE)
    handle = mod.get_calibration_object("SpeedPts")
    with pytest.raises(pyostrel.CalibrationValueError, match=message):
        handle.values = points
    np.testing.assert_array_equal(handle.values, [100, 200, 300])


def test_axis_points_through_ostrel(ostrel_on):
    tool = ostrel_on(wrap(SHARED_AXIS), SHARED_IMAGE)
    assert tool.get_sig("SpeedPts") == [100.0, 200.0, 300.0]
    tool.set_sig("SpeedPts", [100, 500, 900])
    assert tool.get_sig("SpeedPts") == [100.0, 500.0, 900.0]


def _cube(kind, dims, mode):
    """A characteristic of len(dims) FIX_AXIS axes (axis k: points 0, 10, 20, ... + k)."""
    axes = "".join(f"""
      /begin AXIS_DESCR FIX_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD {n} 0 1000
        FIX_AXIS_PAR_DIST {k} 10 {n} /end AXIS_DESCR""" for k, n in enumerate(dims))
    return wrap(f"""
    /begin RECORD_LAYOUT RL_CUBE FNC_VALUES 1 UBYTE {mode} DIRECT /end RECORD_LAYOUT
    /begin CHARACTERISTIC K "" {kind} 0x100 RL_CUBE 0 NO_COMPU_METHOD 0 255{axes}
    /end CHARACTERISTIC""")


@pytest.mark.parametrize("kind, dims, handle", [
    ("CUBOID", (2, 3, 2), CuboidCalibrationObject),
    ("CUBE_4", (2, 3, 2, 2), Cube4CalibrationObject),
    ("CUBE_5", (2, 2, 3, 2, 2), Cube5CalibrationObject),
])
@pytest.mark.parametrize("mode, memory_order", [("ROW_DIR", "F"), ("COLUMN_DIR", "C")],
                         ids=["x fastest", "last axis fastest"])
def test_cuboid_and_cubes(tool_on, kind, dims, handle, mode, memory_order):
    expected = np.arange(np.prod(dims)).reshape(dims, order=memory_order)
    image = {0x100: bytes(range(int(np.prod(dims))))}  # the n-th byte holds n
    mod = tool_on(_cube(kind, dims, mode), image)
    obj = mod.get_calibration_object("K")
    assert isinstance(obj, handle)
    np.testing.assert_array_equal(obj.values, expected)
    assert len(obj.axes) == len(dims)
    for k, (points, n) in enumerate(zip(obj.axes, dims)):
        np.testing.assert_array_equal(points, k + 10 * np.arange(n))
    obj.values = expected + 1
    np.testing.assert_array_equal(obj.values, expected + 1)
    with pytest.raises(pyostrel.CalibrationValueError, match="shape"):
        obj.values = expected[..., :1]


def test_cuboid_with_its_own_axis_points(a2l_project):
    text = wrap("""
    /begin RECORD_LAYOUT RL_CB NO_AXIS_PTS_X 1 UBYTE NO_AXIS_PTS_Y 2 UBYTE NO_AXIS_PTS_Z 3 UBYTE
      AXIS_PTS_X 4 UBYTE INDEX_INCR DIRECT AXIS_PTS_Y 5 UBYTE INDEX_INCR DIRECT
      AXIS_PTS_Z 6 UBYTE INDEX_INCR DIRECT FNC_VALUES 7 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin CHARACTERISTIC K "" CUBOID 0x100 RL_CB 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 4 0 255 /end AXIS_DESCR
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 4 0 255 /end AXIS_DESCR
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 4 0 255 /end AXIS_DESCR
    /end CHARACTERISTIC""")
    values = [100 * i + 10 * j + k for k in range(2) for j in range(1) for i in range(2)]  # x fastest
    record = bytes([2, 1, 2, 5, 6, 7, 8, 9] + values)
    spec = config.load(a2l_project(text, {0x100: record})).calibrations["K"]
    assert (spec.x.tolist(), spec.y.tolist(), [a.tolist() for a in spec.further_axes]) == (
        [5, 6], [7], [[8, 9]])
    np.testing.assert_array_equal(spec.initial, [[[0, 1]], [[100, 101]]])


def test_cuboid_through_ostrel(ostrel_on):
    tool = ostrel_on(_cube("CUBOID", (2, 2, 2), "ROW_DIR"), {0x100: bytes(range(8))})
    assert tool.get_sig("K") == [[[0.0, 4.0], [2.0, 6.0]], [[1.0, 5.0], [3.0, 7.0]]]
    tool.set_sig("K", [[[8, 9], [10, 11]], [[12, 13], [14, 15]]])
    assert tool.get_sig("K")[1][1] == [14.0, 15.0]


def _unserved(cal, name, reason):
    """Using an object left out (read on first use) is a ConfigError saying why."""
    with pytest.raises(pyostrel.ConfigError, match=f"{name!r}.*{reason}"):
        cal[name].initial


def _texts(encoding=""):
    return wrap(f"""
    /begin RECORD_LAYOUT RL_TXT FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin CHARACTERISTIC Label "" ASCII 0x100 RL_TXT 0 NO_COMPU_METHOD 0 255 NUMBER 8 {encoding}
    /end CHARACTERISTIC
    /begin CHARACTERISTIC Code "" ASCII 0x108 RL_TXT 0 NO_COMPU_METHOD 0 255 MATRIX_DIM 4 1 1
    /end CHARACTERISTIC""")


def test_ascii_is_a_text_read_and_written_within_its_room(tool_on):
    mod = tool_on(_texts(), {0x100: b"Eco\0\0\0\0\0" + b"AB12"})
    label = mod.get_calibration_object("Label")
    assert str(type(label)) == "<class 'pyostrel.calibration_object.ScalarCalibrationObject'>"
    assert label.value == "Eco"  # up to the first NUL
    assert mod.get_calibration_object("Code").value == "AB12"  # its room filled, no NUL
    label.value = "Sport+++"  # all 8 bytes
    assert label.value == "Sport+++"


@pytest.mark.parametrize("text, error, message", [
    ("Sport+++!", pyostrel.CalibrationValueError, r"at most 8 bytes without NUL, got 9"),
    ("a\0b", pyostrel.CalibrationValueError, r"at most 8 bytes without NUL"),
    ("\u20ac", pyostrel.CalibrationValueError, r"held as latin-1, which cannot hold '\u20ac'"),
    (3.0, pyostrel.CalibrationTypeError, r"text 'Label' takes a str, got float"),
])
def test_ascii_refuses_what_its_room_cannot_hold(tool_on, text, error, message):
    mod = tool_on(_texts(), {0x100: b"Eco\0\0\0\0\0" + b"AB12"})
    label = mod.get_calibration_object("Label")
    with pytest.raises(error, match=message):
        label.value = text
    assert label.value == "Eco"


def test_ascii_encodings(a2l_project, caplog):
    cal = config.load(a2l_project(_texts("ENCODING UTF8"),
                                  {0x100: "Ö1".encode() + bytes(5) + b"AB12"})).calibrations
    assert cal["Label"].initial == "Ö1" and cal["Label"].text_room == (8, "utf-8")
    cal = config.load(a2l_project(_texts("ENCODING UTF16"), {0x100: bytes(12)})).calibrations
    _unserved(cal, "Label", "ENCODING UTF16 is not read")
    assert cal["Code"].initial == ""
    assert "ASCII characteristics with ENCODING UTF16 is not read: object 'Label' left out" in caplog.text
    assert config.load(a2l_project(_texts())).calibrations["Label"].initial == ""  # no image


def test_ascii_through_ostrel(ostrel_on):
    tool = ostrel_on(_texts(), {0x100: b"Eco\0\0\0\0\0" + b"AB12"})
    assert tool.get_sig("Label") == "Eco"


@pytest.mark.parametrize("formula, raw, expected", [
    ("X1 * 0.5 - 10", 300, 140.0),
    ("X * 0.5 - 10", 300, 140.0),                     # X, the earlier spelling of X1
    ("(X1 + 2) * (X1 - 2) / 4", 10, 24.0),            # parentheses over * and /
    ("2 * 3 + X1 * 4 - 8 / 2 % 3", 1, 9.0),           # C precedence, % of 8 / 2 = 4
    ("pow(X1, 2) + sqrt(X1) + abs(-X1)", 16, 276.0),
    ("exp(log(X1)) + log10(100) + sin(0) + cos(0)", 7, 10.0),
    ("(X1 > 100) * 50 + (X1 <= 100) * X1", 300, 50.0),
    ("X1 >= 1 && X1 != 2 || !X1", 0, 1.0),
    ("(X1 & 0x0F) << 2 | 1 ^ 3", 0x35, 22.0),        # & before ^ before |: 20 | (1 ^ 3)
    ("-X1 + -(-3) - ~0", 5, -1.0),
])
def test_formula_conversion(a2l_project, formula, raw, expected):
    text = wrap(f"""
    /begin COMPU_METHOD CM "" FORM "%6.2" "V" /begin FORMULA "{formula}" /end FORMULA /end COMPU_METHOD
    /begin CHARACTERISTIC C "" VALUE 0x100 RL_UW 0 CM -1000 1000 /end CHARACTERISTIC""")
    spec = config.load(a2l_project(text, {0x100: struct.pack("<H", raw)})).calibrations["C"]
    assert spec.initial == pytest.approx(expected)


FORMULAS = """
    /begin COMPU_METHOD CM_inv "" FORM "%6.2" "V" /begin FORMULA "X1 * 0.5 - 10" FORMULA_INV "(X1 + 10) * 2"
    /end FORMULA /end COMPU_METHOD
    /begin COMPU_METHOD CM_one "" FORM "%6.2" "V" /begin FORMULA "sqrt(X1)" /end FORMULA /end COMPU_METHOD
    /begin CHARACTERISTIC Both "" VALUE 0x100 RL_UW 0 CM_inv -10 100 /end CHARACTERISTIC
    /begin CHARACTERISTIC OneWay "" VALUE 0x102 RL_UW 0 CM_one 0 100 /end CHARACTERISTIC"""


def test_formula_with_an_inverse_is_written_on_raw_steps_and_one_without_is_read_only(tool_on):
    mod = tool_on(wrap(FORMULAS), {0x100: struct.pack("<HH", 40, 81)})
    both, one_way = mod.get_calibration_object("Both"), mod.get_calibration_object("OneWay")
    assert (both.value, one_way.value) == (10.0, 9.0)
    both.value = 20.3  # raw (20.3 + 10) * 2 = 60.6: the nearest raw 61 holds 20.5
    assert both.value == 20.5
    with pytest.raises(pyostrel.CalibrationValueError,
                       match=r"'OneWay' is read-only: its conversion 'CM_one' is a FORMULA without FORMULA_INV"):
        one_way.value = 4.0
    assert one_way.value == 9.0


@pytest.mark.parametrize("formula, reason", [
    ("X1 *", "expected more in 'X1 \\*'"),
    ("sin(X1, 2)", r"sin\(\) takes 1 argument, got 2"),
    ("X1 $ 2", "cannot read '\\$ 2'"),
    ("Y + 1", "unknown name 'Y'"),
    ("(" * 60 + "X1" + ")" * 60, "nested more than 50 deep"),
])
def test_formula_that_breaks_the_syntax_is_that_conversions_fault(a2l_project, caplog, formula, reason):
    text = wrap(f"""
    /begin COMPU_METHOD CM "" FORM "%6.2" "V" /begin FORMULA "{formula}" /end FORMULA /end COMPU_METHOD
    /begin CHARACTERISTIC C "" VALUE 0x100 RL_UW 0 CM -1000 1000 /end CHARACTERISTIC""")
    cal = config.load(a2l_project(text, {0x100: bytes(2)})).calibrations
    _unserved(cal, "C", r"no COMPU_METHOD named 'CM' \(it is left out for its fault\)")
    assert re.search(r"dev.a2l: line 8, column \d+: COMPU_METHOD 'CM' left out: FORMULA: .*" + reason,
                     caplog.text)
    with pytest.raises(pyostrel.ConfigError, match=reason):
        config.load(a2l_project(text, {0x100: bytes(2)}, module={"strict": True}))


@pytest.mark.parametrize("formula, feature", [
    ('sysc(\\"base\\") + X1', "system constants"),
    ("X1 + X2", "input X2"),
    ("hypot(X1, 2)", r"the function hypot\(\)"),
])
def test_formula_the_sim_does_not_evaluate_is_logged(a2l_project, caplog, formula, feature):
    text = wrap(f"""
    /begin COMPU_METHOD CM "" FORM "%6.2" "V" /begin FORMULA "{formula}" /end FORMULA /end COMPU_METHOD
    /begin CHARACTERISTIC C "" VALUE 0x100 RL_UW 0 CM -1000 1000 /end CHARACTERISTIC""")
    _unserved(config.load(a2l_project(text, {0x100: bytes(2)})).calibrations, "C", feature)
    assert re.search(f"COMPU_METHOD FORM with {feature}.* is not read: object 'C' left out", caplog.text)


def _modules():
    one = wrap('/begin CHARACTERISTIC C "" VALUE 0x10 RL_UW 0 NO_COMPU_METHOD 0 65535 /end CHARACTERISTIC')
    head, tail = one.split("  /end MODULE\n")
    second = ('  /begin MODULE Second ""\n'
              '    /begin RECORD_LAYOUT RL_UB FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT\n'
              '    /begin CHARACTERISTIC D "" VALUE 0x10 RL_UB 0 NO_COMPU_METHOD 0 255 /end CHARACTERISTIC\n'
              '  /end MODULE\n')
    return head + "  /end MODULE\n" + second + tail


@pytest.mark.parametrize("module, served", [({}, "C"), ({"a2l_module": "Dev"}, "C"),
                                            ({"a2l_module": "Second"}, "D")])
def test_the_configuration_names_the_module_served(a2l_project, caplog, module, served):
    caplog.set_level(logging.INFO, "pyostrel")
    cfg = config.load(a2l_project(_modules(), {0x10: b"\x07\x00"}, module))
    assert list(cfg.calibrations) == [served] and cfg.calibrations[served].initial == 7
    logged = "2 modules (Dev, Second); the sim serves the first, 'Dev'" in caplog.text
    assert logged == (module == {})


@pytest.mark.parametrize("module, message", [
    ({"a2l_module": "Third"}, r"dev.a2l holds no MODULE 'Third' \(it holds 'Dev', 'Second'\)"),
    ({"a2l_module": ""}, r"module.a2l_module must be a non-empty text \(the name of a MODULE"),
])
def test_a_module_the_description_does_not_hold_is_refused(a2l_project, module, message):
    with pytest.raises(pyostrel.ConfigError, match=message):
        config.load(a2l_project(_modules(), None, module))


@pytest.mark.parametrize("pointer, packed", [("PLONG", "<I"), ("PWORD", "<H"), ("PBYTE", "<B"),
                                             ("PLONGLONG", "<Q")])
def test_indirect_addresses_are_followed_into_the_image(a2l_project, pointer, packed):
    text = wrap(f"""
    /begin RECORD_LAYOUT RL_P NO_AXIS_PTS_X 1 UBYTE AXIS_PTS_X 2 UBYTE INDEX_INCR {pointer}
      FNC_VALUES 3 UBYTE ROW_DIR {pointer} /end RECORD_LAYOUT
    /begin CHARACTERISTIC C "" CURVE 0x10 RL_P 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 4 0 255 /end AXIS_DESCR
    /end CHARACTERISTIC""")
    # the count, then the addresses of the points and of the values
    record = bytes([3]) + struct.pack(packed, 0x40) + struct.pack(packed, 0x50)
    image = {0x10: record, 0x40: bytes([1, 2, 3]), 0x50: bytes([7, 8, 9])}
    spec = config.load(a2l_project(text, image)).calibrations["C"]
    np.testing.assert_array_equal(spec.x, [1, 2, 3])
    np.testing.assert_array_equal(spec.initial, [7, 8, 9])


def test_an_indirect_address_outside_the_image_is_that_objects_error(a2l_project):
    text = wrap("""
    /begin RECORD_LAYOUT RL_P FNC_VALUES 1 UWORD ROW_DIR PLONG /end RECORD_LAYOUT
    /begin CHARACTERISTIC C "" VALUE 0x10 RL_P 0 NO_COMPU_METHOD 0 65535 /end CHARACTERISTIC""")
    spec = config.load(a2l_project(text, {0x10: struct.pack("<I", 0x9000)})).calibrations["C"]
    with pytest.raises(pyostrel.ConfigError, match=r"'C': its FNC_VALUES at 0x9000 \(2 bytes\) runs past"):
        spec.initial


def test_what_is_not_served_is_logged_once_per_kind(a2l_project, caplog):
    caplog.set_level(logging.INFO, "pyostrel")
    text = wrap("""
    /begin VARIANT_CODING /begin VAR_CRITERION Car "" A B /end VAR_CRITERION /end VARIANT_CODING
    /begin TRANSFORMER Tr "1.0" "a.dll" "a64.dll" 100 ON_CHANGE NO_INVERSE_TRANSFORMER /end TRANSFORMER
    /begin CHARACTERISTIC Sum "" VALUE 0 RL_UW 0 NO_COMPU_METHOD 0 100
      /begin VIRTUAL_CHARACTERISTIC "X1 + X2" A B /end VIRTUAL_CHARACTERISTIC /end CHARACTERISTIC
    /begin CHARACTERISTIC Twice "" VALUE 0x10 RL_UW 0 NO_COMPU_METHOD 0 100
      /begin DEPENDENT_CHARACTERISTIC "X1 * 2" A /end DEPENDENT_CHARACTERISTIC /end CHARACTERISTIC
    /begin CHARACTERISTIC A "" VALUE 0x12 RL_UW 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC
    /begin CHARACTERISTIC B "" VALUE 0x14 RL_UW 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC""")
    cal = config.load(a2l_project(text, {0x10: bytes(6), 0x100: bytes(8)})).calibrations
    assert cal["A"].initial == cal["B"].initial == 0
    for name, reason in (("Sum", "VIRTUAL_CHARACTERISTIC"), ("Twice", "DEPENDENT_CHARACTERISTIC")):
        _unserved(cal, name, reason)
    for line in ("1 VARIANT_CODING (variants of characteristics) block is not read",
                 "1 TRANSFORMER (conversions run by external code) block is not read",
                 "CHARACTERISTIC with VIRTUAL_CHARACTERISTIC (a value computed from others, "
                 "in no memory) is not read: object 'Sum' left out",
                 "CHARACTERISTIC with DEPENDENT_CHARACTERISTIC (a value the tool computes from "
                 "others) is not read: object 'Twice' left out"):
        assert caplog.text.count(line) == 1, line


TYPES = """
    /begin COMPU_METHOD CM_half "" LINEAR "%6.1" "Nm" COEFFS_LINEAR 0.5 0 /end COMPU_METHOD
    /begin TYPEDEF_CHARACTERISTIC T_Gain "" VALUE RL_UW 0 CM_half 0 1000 /end TYPEDEF_CHARACTERISTIC
    /begin TYPEDEF_CHARACTERISTIC T_Curve "" CURVE RL_SB 0 NO_COMPU_METHOD -100 100
      /begin AXIS_DESCR FIX_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 10 FIX_AXIS_PAR_DIST 0 10 2
      /end AXIS_DESCR /end TYPEDEF_CHARACTERISTIC
    /begin TYPEDEF_MEASUREMENT T_Speed "" UWORD NO_COMPU_METHOD 0 0 0 1000 /end TYPEDEF_MEASUREMENT
    /begin TYPEDEF_STRUCTURE T_Inner "" 2 /begin STRUCTURE_COMPONENT shape T_Curve 0 /end STRUCTURE_COMPONENT
    /end TYPEDEF_STRUCTURE
    /begin TYPEDEF_STRUCTURE T_Ctrl "" 8
      /begin STRUCTURE_COMPONENT gain T_Gain 0 /end STRUCTURE_COMPONENT
      /begin STRUCTURE_COMPONENT inner T_Inner 2 /end STRUCTURE_COMPONENT
      /begin STRUCTURE_COMPONENT speed T_Speed 4 /end STRUCTURE_COMPONENT
      /begin STRUCTURE_COMPONENT trims T_Inner 6 MATRIX_DIM 1 1 1 /end STRUCTURE_COMPONENT
    /end TYPEDEF_STRUCTURE
    /begin INSTANCE Ctrl "one" T_Ctrl 0x100 /end INSTANCE
    /begin INSTANCE Axle "two" T_Ctrl 0x200 MATRIX_DIM 2 /end INSTANCE
    /begin INSTANCE Limit "a plain one" T_Gain 0x300 /end INSTANCE"""


def test_instances_of_types_are_objects_named_by_member(a2l_project, caplog):
    image = {0x100: struct.pack("<Hbb", 100, -1, 2) + bytes(2) + bytes([5, 6]),
             0x200: struct.pack("<Hbb", 10, 1, 1) + bytes(4) + struct.pack("<Hbb", 20, 3, 4)
             + bytes(4), 0x300: struct.pack("<H", 7)}
    cal = config.load(a2l_project(wrap(TYPES), image)).calibrations
    assert sorted(cal) == ["Axle[0].gain", "Axle[0].inner.shape", "Axle[0].trims.shape",
                           "Axle[1].gain", "Axle[1].inner.shape", "Axle[1].trims.shape",
                           "Ctrl.gain", "Ctrl.inner.shape", "Ctrl.trims.shape", "Limit"]
    assert (cal["Ctrl.gain"].initial, cal["Ctrl.gain"].unit) == (50.0, "Nm")  # its type's conversion
    np.testing.assert_array_equal(cal["Ctrl.inner.shape"].initial, [-1, 2])
    np.testing.assert_array_equal(cal["Ctrl.inner.shape"].x, [0, 10])
    np.testing.assert_array_equal(cal["Ctrl.trims.shape"].initial, [5, 6])
    assert cal["Axle[1].gain"].initial == 10.0  # the second element, one structure (8 bytes) on
    np.testing.assert_array_equal(cal["Axle[1].inner.shape"].initial, [3, 4])
    assert cal["Limit"].initial == 3.5
    assert "INSTANCE members of a TYPEDEF_MEASUREMENT is not read: object 'Ctrl.speed' left out" in caplog.text


@pytest.mark.parametrize("instance, reason", [
    ('/begin INSTANCE Bad "" T_None 0x100 /end INSTANCE', "no TYPEDEF_STRUCTURE or TYPEDEF_CHARACTERISTIC named 'T_None'"),
    ('/begin INSTANCE Bad "" T_Ctrl 0x100 MATRIX_DIM 0 /end INSTANCE', "MATRIX_DIM 0 is not possible"),
    ('/begin TYPEDEF_STRUCTURE T_Loop "" 2 /begin STRUCTURE_COMPONENT me T_Loop 0 /end STRUCTURE_COMPONENT'
     ' /end TYPEDEF_STRUCTURE /begin INSTANCE Bad "" T_Loop 0x100 /end INSTANCE', "nest more than 16 deep"),
])
def test_a_faulty_instance_is_left_out_alone(a2l_project, caplog, instance, reason):
    cal = config.load(a2l_project(wrap(TYPES + "\n    " + instance), {0x100: bytes(16), 0x200: bytes(16),
                                                           0x300: bytes(2)})).calibrations
    assert "Ctrl.gain" in cal and not any(n.startswith("Bad") for n in cal)
    assert re.search("INSTANCE 'Bad' left out: .*" + reason, caplog.text)


WRITE_BACK = """
    /begin COMPU_METHOD CM_half "" LINEAR "%6.1" "Nm" COEFFS_LINEAR 0.5 -10 /end COMPU_METHOD
    /begin RECORD_LAYOUT RL_C NO_AXIS_PTS_X 1 UBYTE AXIS_PTS_X 2 UBYTE INDEX_INCR DIRECT
      FNC_VALUES 3 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_F FNC_VALUES 1 FLOAT32_IEEE COLUMN_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_TXT FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin CHARACTERISTIC Gain "" VALUE 0x100 RL_UW 0 CM_half -10 1000 /end CHARACTERISTIC
    /begin CHARACTERISTIC Flags "" VALUE 0x102 RL_UW 0 NO_COMPU_METHOD 0 15 BIT_MASK 0x00F0
    /end CHARACTERISTIC
    /begin CHARACTERISTIC Curve "" CURVE 0x110 RL_C 0 CM_half -1000 1000
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 3 0 255 /end AXIS_DESCR
    /end CHARACTERISTIC
    /begin CHARACTERISTIC Grid "" VAL_BLK 0x120 RL_F 0 NO_COMPU_METHOD -100 100 MATRIX_DIM 2 3
    /end CHARACTERISTIC
    /begin CHARACTERISTIC Label "" ASCII 0x140 RL_TXT 0 NO_COMPU_METHOD 0 255 NUMBER 6
    /end CHARACTERISTIC
    /begin CHARACTERISTIC Untouched "" VALUE 0x150 RL_UW 0 NO_COMPU_METHOD 0 65535 /end CHARACTERISTIC
    {more}"""
WRITE_IMAGE = {0x100: struct.pack("<HH", 40, 0xA35C),
               0x110: bytes([3, 1, 2, 3]) + struct.pack("<3h", 0, 20, 40),
               0x120: struct.pack("<6f", *range(6)), 0x140: b"abc\0\0\0", 0x150: b"\x34\x12"}


@pytest.mark.parametrize("suffix", [".hex", ".s19"])
def test_written_values_go_back_into_an_image_that_reads_them_again(tool_on, a2l_project, tmp_path, suffix):
    text = wrap(WRITE_BACK.format(more=""))
    mod = tool_on(text, WRITE_IMAGE)
    mod.get_calibration_object("Gain").value = 55.5          # raw (55.5 + 10) / 0.5 = 131
    mod.get_calibration_object("Flags").value = 9            # bits 4..7 only
    mod.get_calibration_object("Curve").values = [-10, 0, 10]
    mod.get_calibration_object("Grid").values = [[1.5, 2.5, 3.5], [4.5, 5.5, 6.5]]
    mod.get_calibration_object("Label").value = "xyz12"
    mod.get_calibration_object("Untouched").value  # read, not written
    mod.write_image(str(tmp_path / f"out{suffix}"))
    again = config.load(a2l_project(text, module={"image": f"out{suffix}"})).calibrations
    assert again["Gain"].initial == 55.5 and again["Flags"].initial == 9
    np.testing.assert_array_equal(again["Curve"].initial, [-10, 0, 10])
    np.testing.assert_array_equal(again["Curve"].x, [1, 2, 3])  # the points as they were
    np.testing.assert_array_equal(again["Grid"].initial, [[1.5, 2.5, 3.5], [4.5, 5.5, 6.5]])
    assert again["Label"].initial == "xyz12" and again["Untouched"].initial == 0x1234
    from pyostrel import image
    written = image.load(str(tmp_path / f"out{suffix}"), "out").read
    assert written(0x102, 2) == struct.pack("<H", 0xA39C)  # the other bits kept
    assert written(0x110, 4) == bytes([3, 1, 2, 3])
    assert written(0x120, 24) == struct.pack("<6f", 1.5, 2.5, 3.5, 4.5, 5.5, 6.5)  # COLUMN_DIR: y fastest


def test_write_back_needs_a_format_and_keeps_an_unchanged_image(tool_on, tmp_path):
    mod = tool_on(wrap(WRITE_BACK.format(more="")), WRITE_IMAGE)
    with pytest.raises(pyostrel.ConfigError, match=r"cannot write the image .*out\.bin.*: its suffix names no format"):
        mod.write_image(str(tmp_path / "out.bin"))
    unchanged = tmp_path / "same.hex"
    mod.write_image(str(unchanged))  # nothing written: the image as it was
    from pyostrel import image
    assert image.load(str(unchanged), "same").segments() == image.load(
        str(tmp_path / "dev.hex"), "dev").segments()


def test_write_back_refuses_an_object_whose_conversion_gives_no_raw_value(tool_on, tmp_path):
    more = """/begin COMPU_TAB T "" TAB_INTP 2 0 0 100 50 /end COMPU_TAB
    /begin COMPU_METHOD CM_tab "" TAB_INTP "%6.1" "" COMPU_TAB_REF T /end COMPU_METHOD
    /begin CHARACTERISTIC Table "" VALUE 0x150 RL_UW 0 CM_tab 0 50 /end CHARACTERISTIC"""
    mod = tool_on(wrap(WRITE_BACK.format(more=more).replace(
        '/begin CHARACTERISTIC Untouched "" VALUE 0x150 RL_UW 0 NO_COMPU_METHOD 0 65535 /end CHARACTERISTIC', '')),
        WRITE_IMAGE)
    mod.get_calibration_object("Table").value = 20
    with pytest.raises(pyostrel.ConfigError, match=r"'Table': its conversion 'CM_tab' gives no raw value"):
        mod.write_image(str(tmp_path / "out.hex"))
    assert not (tmp_path / "out.hex").exists()


@pytest.mark.parametrize("where", ["first", "last"])
def test_write_back_skips_objects_that_cannot_be_read(tool_on, a2l_project, tmp_path, where):
    bad = ('/begin CHARACTERISTIC Bad "" VALUE 0x160 RL_UW 0 CM_none 0 10 /end CHARACTERISTIC\n'
           '/begin CHARACTERISTIC Odd "" VALUE 0x162 RL_UW 0 NO_COMPU_METHOD 0 10\n'
           '  /begin VIRTUAL_CHARACTERISTIC "X1" Gain /end VIRTUAL_CHARACTERISTIC /end CHARACTERISTIC')
    body = WRITE_BACK.format(more=bad if where == "last" else "")
    text = wrap(bad + body if where == "first" else body)
    mod = tool_on(text, WRITE_IMAGE)
    mod.get_calibration_object("Gain").value = 55.5
    mod.write_image(str(tmp_path / "out.hex"))
    again = config.load(a2l_project(text, module={"image": "out.hex"})).calibrations
    assert again["Gain"].initial == 55.5 and again["Untouched"].initial == 0x1234
    _unserved(again, "Bad", "no COMPU_METHOD named 'CM_none'")
    _unserved(again, "Odd", "VIRTUAL_CHARACTERISTIC")


def _rescaled(indices):
    return wrap(f"""
    /begin RECORD_LAYOUT RL_RC AXIS_PTS_X 1 UWORD INDEX_INCR DIRECT FNC_VALUES 2 UBYTE ROW_DIR DIRECT
    /end RECORD_LAYOUT
    /begin CHARACTERISTIC SpeedIdx "speed to index" CURVE 0x100 RL_RC 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR STD_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD 3 0 6000 /end AXIS_DESCR
    /end CHARACTERISTIC
    /begin CHARACTERISTIC Torque "" CURVE 0x200 RL_SB 0 NO_COMPU_METHOD -100 100
      /begin AXIS_DESCR CURVE_AXIS NO_INPUT_QUANTITY NO_COMPU_METHOD {indices[-1] + 1} 0 6000
        CURVE_AXIS_REF SpeedIdx /end AXIS_DESCR
    /end CHARACTERISTIC""")


@pytest.mark.parametrize("indices, axis", [
    ([0, 1, 2], [0, 1000, 3000]),                 # one index per point of the curve
    ([0, 2, 4], [0, 500, 1000, 2000, 3000]),      # indices between its points: interpolated
])
@pytest.mark.parametrize("strict", [False, True])  # the curve read on first use, or at load
def test_curve_axis_points_are_the_inputs_its_curve_maps_to_each_index(a2l_project, indices, axis, strict):
    image = {0x100: struct.pack("<3H", 0, 1000, 3000) + bytes(indices),
             0x200: bytes(range(1, len(axis) + 1))}
    spec = config.load(a2l_project(_rescaled(indices), image, {"strict": strict})).calibrations["Torque"]
    np.testing.assert_array_equal(spec.x, axis)
    np.testing.assert_array_equal(spec.initial, range(1, len(axis) + 1))


def test_curve_axis_whose_curve_does_not_rise_is_that_objects_error(a2l_project):
    image = {0x100: struct.pack("<3H", 0, 1000, 3000) + bytes([0, 2, 1]), 0x200: bytes(3)}
    cal = config.load(a2l_project(_rescaled([0, 1, 2]), image)).calibrations
    with pytest.raises(pyostrel.ConfigError,
                       match=r"'Torque': the values of its CURVE_AXIS_REF 'SpeedIdx' must rise strictly"):
        cal["Torque"].initial
    np.testing.assert_array_equal(cal["SpeedIdx"].initial, [0, 2, 1])  # the curve itself reads


@pytest.mark.parametrize("layout, axis, feature", [
    ("AXIS_PTS_X 1 UBYTE INDEX_INCR DIRECT FNC_VALUES 2 UBYTE ALTERNATE_CURVES DIRECT", "STD_AXIS",
     "FNC_VALUES index mode ALTERNATE_CURVES"),
    ("AXIS_PTS_X 1 UBYTE INDEX_INCR DIRECT AXIS_RESCALE_X 2 UBYTE 2 INDEX_INCR DIRECT "
     "FNC_VALUES 3 UBYTE ROW_DIR DIRECT", "STD_AXIS", "record layouts with AXIS_RESCALE"),
    ("FNC_VALUES 1 UBYTE ROW_DIR DIRECT", "RES_AXIS", "axis type RES_AXIS"),
], ids=["alternate curves", "axis rescale", "res axis"])
def test_layouts_and_axes_still_left_out_are_logged_once(a2l_project, caplog, layout, axis, feature):
    axis_descr = f"""/begin AXIS_DESCR {axis} NO_INPUT_QUANTITY NO_COMPU_METHOD 2 0 9
      {"AXIS_PTS_REF P" if axis == "RES_AXIS" else ""} /end AXIS_DESCR"""
    text = wrap(f"""
    /begin RECORD_LAYOUT RL_X {layout} /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_P AXIS_PTS_X 1 UBYTE INDEX_INCR DIRECT /end RECORD_LAYOUT
    /begin AXIS_PTS P "" 0x200 NO_INPUT_QUANTITY RL_P 0 NO_COMPU_METHOD 2 0 9 /end AXIS_PTS
    /begin CHARACTERISTIC C1 "" CURVE 0x100 RL_X 0 NO_COMPU_METHOD 0 255 {axis_descr} /end CHARACTERISTIC
    /begin CHARACTERISTIC C2 "" CURVE 0x100 RL_X 0 NO_COMPU_METHOD 0 255 {axis_descr} /end CHARACTERISTIC""")
    cal = config.load(a2l_project(text, {0x100: bytes(8), 0x200: bytes(2)})).calibrations
    np.testing.assert_array_equal(cal["P"].initial, [0, 0])
    for name in ("C1", "C2"):
        _unserved(cal, name, feature)
    assert caplog.text.count(f"{feature} is not read: object 'C1' left out") == 1
    assert "'C2'" not in caplog.text  # once per feature
