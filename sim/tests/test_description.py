"""Device modules served from an A2L description and a calibration image."""

import json
import logging
import os
import re
import shutil
import struct
import sys
from pathlib import Path

import numpy as np
import pytest

import pyostrel
from pyostrel import a2l, config, sim

from sample_files import ENGINE_PROJECT as EXAMPLE

needs_example = pytest.mark.skipif(not EXAMPLE.is_dir(), reason="the examples are not here")


@pytest.fixture
def a2l_project(tmp_path):
    """Write a project: a description (text), an image ({address: bytes}) and the .ocf."""
    def make(a2l, image=None, module=None, files=None):
        (tmp_path / "dev.a2l").write_text(a2l)
        extra = dict(module or {})
        if image is not None:
            import bincopy
            binfile = bincopy.BinFile()
            for address, data in image.items():
                binfile.add_binary(data, address=address)
            (tmp_path / "dev.hex").write_text(binfile.as_ihex())
            extra.setdefault("image", "dev.hex")
        for name, text in (files or {}).items():
            (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
            (tmp_path / name).write_text(text)
        doc = {"module": {"name": "Dev", "a2l": "dev.a2l", **extra}}
        (tmp_path / "dev.ocf").write_text(json.dumps(doc))
        return tmp_path / "dev.ocf"
    return make


def wrap(body, common='BYTE_ORDER MSB_LAST'):
    return f"""ASAP2_VERSION 1 71
/begin PROJECT P ""
  /begin MODULE Dev ""
    /begin MOD_COMMON "" {common} /end MOD_COMMON
    /begin RECORD_LAYOUT RL_UW FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_SB FNC_VALUES 1 SBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
    {body}
  /end MODULE
/end PROJECT
"""


@needs_example
def test_example_objects_of_every_kind():
    cfg = config.load(EXAMPLE / "engine.ocf")
    cal = cfg.calibrations
    assert {n: s.kind for n, s in cal.items()} == {
        "IdleSpeedTarget": "scalar", "DriveMode": "scalar", "GearCode": "scalar",
        "PedalToThrottle": "curve", "IgnitionAdvance": "map", "FanDuty": "curve",
        "WarmupEnrich": "curve", "InjectorTrim": "array", "CoolantAxis": "axis"}
    idle = cal["IdleSpeedTarget"]
    assert (idle.initial, idle.unit, idle.minimum, idle.maximum) == (800.0, "rpm", 400.0, 2000.0)
    pedal = cal["PedalToThrottle"]  # STD_AXIS with its points in the record
    np.testing.assert_array_equal(pedal.x, [0, 20, 40, 60, 80, 100])
    np.testing.assert_array_equal(pedal.initial, [0, 8, 22, 45, 72, 100])
    spark = cal["IgnitionAdvance"]  # ROW_DIR: x runs fastest in memory
    assert spark.initial.shape == (5, 3) and spark.unit == "deg CA"  # PHYS_UNIT beats the conversion's
    np.testing.assert_array_equal(spark.x, [500, 1500, 2500, 4000, 6000])
    np.testing.assert_array_equal(spark.y, [0, 50, 100])
    np.testing.assert_array_equal(spark.initial[0], [10, 8, 6])
    np.testing.assert_array_equal(spark.initial[:, 0], [10, 14, 20, 26, 30])
    fan = cal["FanDuty"]  # FIX_AXIS_PAR_DIST
    np.testing.assert_array_equal(fan.x, [0, 20, 40, 60, 80, 100])
    np.testing.assert_array_equal(fan.initial, [0, 0, 10, 30, 70, 100])
    warm = cal["WarmupEnrich"]  # COM_AXIS: points from AXIS_PTS, converted by its TAB_INTP
    np.testing.assert_array_equal(warm.x, [-40, 10, 60, 100])
    np.testing.assert_array_equal(warm.initial, [40, 25, 8, 0])
    np.testing.assert_array_equal(cal["CoolantAxis"].initial, warm.x)  # the AXIS_PTS itself
    np.testing.assert_allclose(cal["InjectorTrim"].initial, [0, 0.02, -0.01, 0.05], rtol=1e-6)
    assert cal["GearCode"].initial == 2.0  # TAB_NOINTP: raw 20 -> gear 2
    assert {s.name: (s.unit, s.rate) for s in cfg.signals} == {
        "EngineSpeed": ("rpm", 100), "ThrottlePosition": ("%", 10), "CoolantTemp": ("degC", 1)}


@pytest.mark.parametrize("method, raw, expected", [
    ('IDENTICAL "%5.1" "V"', 300, 300.0),
    ('LINEAR "%5.1" "V" COEFFS_LINEAR 0.25 -10', 300, 65.0),
    ('RAT_FUNC "%5.1" "V" COEFFS 0 4 0 0 0 1', 300, 75.0),          # raw = 4 * phys
    ('RAT_FUNC "%5.1" "V" COEFFS 0 1 -50 0 0 2', 300, 650.0),       # raw = (phys - 50) / 2
    ('TAB_INTP "%5.1" "V" COMPU_TAB_REF T', 300, 25.0),             # between 200->20 and 400->30
    ('TAB_INTP "%5.1" "V" COMPU_TAB_REF T', 400, 30.0),             # the last point is inside
    ('TAB_INTP "%5.1" "V" COMPU_TAB_REF T', 900, -1.0),             # beyond it: the default
    ('TAB_INTP "%5.1" "V" COMPU_TAB_REF T', 100, -1.0),             # before the first: the default
    ('TAB_INTP "%5.1" "V" COMPU_TAB_REF T2', 900, 30.0),            # no default: held
    ('TAB_NOINTP "%5.1" "V" COMPU_TAB_REF T', 200, 20.0),
    ('TAB_NOINTP "%5.1" "V" COMPU_TAB_REF T', 300, -1.0),           # not in the table: its default
    ('TAB_NOINTP "%5.1" "V" COMPU_TAB_REF T2', 300, 20.0),          # no default: the nearest entry
    ('TAB_VERB "%d" "" COMPU_TAB_REF V', 2, 2.0),                   # verbal: value is the number
], ids=["identical", "linear", "rat_func", "rat_func offset", "tab_intp", "tab_intp last point",
        "tab_intp default beyond", "tab_intp default before", "tab_intp held", "tab_nointp",
        "tab_nointp default", "tab_nointp nearest", "tab_verb"])
def test_conversions(a2l_project, method, raw, expected):
    text = wrap(f"""
    /begin COMPU_TAB T "" TAB_INTP 2 200 20 400 30 DEFAULT_VALUE_NUMERIC -1 /end COMPU_TAB
    /begin COMPU_TAB T2 "" TAB_INTP 2 200 20 400 30 /end COMPU_TAB
    /begin COMPU_VTAB V "" TAB_VERB 3 0 "Off" 1 "On" 2 "Auto" /end COMPU_VTAB
    /begin COMPU_METHOD CM "" {method} /end COMPU_METHOD
    /begin CHARACTERISTIC C "" VALUE 0x100 RL_UW 0 CM -1000 1000 /end CHARACTERISTIC""")
    spec = config.load(a2l_project(text, {0x100: struct.pack("<H", raw)})).calibrations["C"]
    assert spec.initial == pytest.approx(expected)
    assert spec.unit == ("V" if "V" in method.split()[2] else "")


def test_verbal_scalar_takes_only_numbers_its_table_names(tool_on):
    text = wrap("""
    /begin COMPU_VTAB V "" TAB_VERB 2 0 "Off" 1 "On" DEFAULT_VALUE "broken" /end COMPU_VTAB
    /begin COMPU_METHOD CM "" TAB_VERB "%d" "" COMPU_TAB_REF V /end COMPU_METHOD
    /begin CHARACTERISTIC Switch "" VALUE 0x100 RL_UW 0 CM 0 5 /end CHARACTERISTIC""")
    mod = tool_on(text, {0x100: struct.pack("<H", 1)})
    switch = mod.get_calibration_object("Switch")
    assert switch.value == 1.0
    switch.value = 0
    with pytest.raises(pyostrel.CalibrationValueError, match=r"3 is not in the verbal table 'CM'.*0=Off, 1=On"):
        switch.value = 3  # within the limits, but no text names it
    assert switch.value == 0.0


STEPS = """
    /begin COMPU_METHOD Half "" LINEAR "%5.1" "" COEFFS_LINEAR 0.5 0 /end COMPU_METHOD
    /begin COMPU_METHOD Down "" LINEAR "%5.1" "" COEFFS_LINEAR -0.5 10 /end COMPU_METHOD
    /begin RECORD_LAYOUT RL_UB FNC_VALUES 1 UBYTE ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_F32 FNC_VALUES 1 FLOAT32_IEEE ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin RECORD_LAYOUT RL_F64 FNC_VALUES 1 FLOAT64_IEEE ROW_DIR DIRECT /end RECORD_LAYOUT
"""


@pytest.mark.parametrize("layout, method, limits, written, stored", [
    ("RL_UB", "Half", "0 100", 10.3, 10.5),                    # nearest 0.5 step
    ("RL_UB", "Half", "0 100", 10.2, 10.0),
    ("RL_UB", "Half", "0 10.3", 10.3, 10.0),                   # 10.5 would leave the limits
    ("RL_UB", "Down", "-100 10", 9.8, 10.0),                   # a falling conversion
    ("RL_SB", "NO_COMPU_METHOD", "-100 100", -3.4, -3.0),
    ("RL_F32", "NO_COMPU_METHOD", "-100 100", 0.1, float(np.float32(0.1))),
    ("RL_F64", "NO_COMPU_METHOD", "-100 100", 0.1, 0.1),
], ids=["up", "down", "inside the limits", "falling", "signed", "float32", "float64"])
def test_a_write_is_held_on_the_raw_steps_the_ecu_can_hold(tool_on, layout, method, limits,
                                                           written, stored):
    text = wrap(STEPS + f'/begin CHARACTERISTIC C "" VALUE 0x100 {layout} 0 {method} {limits} '
                '/end CHARACTERISTIC')
    obj = tool_on(text, {0x100: bytes(8)}).get_calibration_object("C")
    obj.value = written
    assert obj.value == stored


def test_a_curve_write_is_held_on_its_raw_steps(tool_on):
    text = wrap(STEPS + """/begin CHARACTERISTIC K "" VAL_BLK 0x100 RL_UB 0 Half 0 100 NUMBER 3
    /end CHARACTERISTIC""")
    obj = tool_on(text, {0x100: bytes(3)}).get_calibration_object("K")
    obj.values = [0.2, 0.3, 99.9]
    assert obj.values.tolist() == [0.0, 0.5, 100.0]


def test_a_write_between_the_limits_and_the_extended_limits_is_taken_with_a_warning(tool_on, caplog):
    text = wrap('/begin CHARACTERISTIC C "" VALUE 0x100 RL_UW 0 NO_COMPU_METHOD 10 20 '
                'EXTENDED_LIMITS 0 30 /end CHARACTERISTIC')
    obj = tool_on(text, {0x100: struct.pack("<H", 15)}).get_calibration_object("C")
    caplog.set_level(logging.WARNING, "pyostrel")
    obj.value = 18
    assert caplog.records == []
    obj.value = 25
    assert obj.value == 25.0
    assert [r.getMessage() for r in caplog.records] == [
        "calibration write: 25.0 for 'C' lies outside its limits [10, 20], inside its extended "
        "limits [0, 30]: taken"]
    with pytest.raises(pyostrel.CalibrationValueError, match=r"outside its limits \[0.0, 30.0\]"):
        obj.value = 31
    assert obj.value == 25.0


@pytest.mark.parametrize("common, own, expected", [
    ("BYTE_ORDER MSB_FIRST", "", 0x0102),
    ("BYTE_ORDER MSB_LAST", "", 0x0201),
    ("BYTE_ORDER MSB_LAST", "BYTE_ORDER MSB_FIRST", 0x0102),  # the object's own wins
    ("", "", 0x0102),                                          # default: MSB_FIRST
], ids=["module big", "module little", "object overrides", "default"])
def test_byte_order(a2l_project, common, own, expected):
    text = wrap(f'/begin CHARACTERISTIC C "" VALUE 0x10 RL_UW 0 NO_COMPU_METHOD 0 65535 {own} '
                '/end CHARACTERISTIC', common=common)
    assert config.load(a2l_project(text, {0x10: b"\x01\x02"})).calibrations["C"].initial == expected


def test_map_column_dir_static_layout_and_decreasing_axis(a2l_project):
    text = wrap("""
    /begin RECORD_LAYOUT RL_M NO_AXIS_PTS_X 1 UBYTE NO_AXIS_PTS_Y 2 UBYTE
      AXIS_PTS_X 3 UBYTE INDEX_DECR DIRECT AXIS_PTS_Y 4 UBYTE INDEX_INCR DIRECT
      FNC_VALUES 5 UBYTE COLUMN_DIR DIRECT STATIC_RECORD_LAYOUT /end RECORD_LAYOUT
    /begin CHARACTERISTIC M "" MAP 0x200 RL_M 0 NO_COMPU_METHOD 0 255
      /begin AXIS_DESCR STD_AXIS a NO_COMPU_METHOD 3 0 100 /end AXIS_DESCR
      /begin AXIS_DESCR STD_AXIS b NO_COMPU_METHOD 3 0 100 /end AXIS_DESCR
    /end CHARACTERISTIC""")
    # 2 x-points of 3 reserved (stored high to low), 2 y-points of 3 reserved; y runs fastest
    record = bytes([2, 2, 9, 5, 0, 1, 2, 0, 11, 12, 21, 22])
    spec = config.load(a2l_project(text, {0x200: record})).calibrations["M"]
    np.testing.assert_array_equal(spec.x, [5, 9])
    np.testing.assert_array_equal(spec.y, [1, 2])
    np.testing.assert_array_equal(spec.initial, [[11, 12], [21, 22]])


def test_without_image_values_are_zero_brought_into_limits(a2l_project):
    text = wrap("""
    /begin CHARACTERISTIC Low "" VALUE 0x1 RL_UW 0 NO_COMPU_METHOD 10 20 /end CHARACTERISTIC
    /begin CHARACTERISTIC C "" CURVE 0x2 RL_UW 0 NO_COMPU_METHOD -5 5
      /begin AXIS_DESCR STD_AXIS a NO_COMPU_METHOD 3 0 100 /end AXIS_DESCR /end CHARACTERISTIC""")
    cal = config.load(a2l_project(text)).calibrations
    assert cal["Low"].initial == 10.0
    np.testing.assert_array_equal(cal["C"].initial, [0, 0, 0])
    np.testing.assert_array_equal(cal["C"].x, [0, 50, 100])  # spread over the axis limits


ROBUST = r"""ASAP2_VERSION 1 71
/* a block comment with "quotes" and /begin inside */
/begin PROJECT P "a \"quoted\" and a ""doubled"" word"
  /begin MODULE Dev "" // a line comment /end MODULE
    /begin A2ML struct { char[10]; "/end MODULE"; }; /end A2ML
    /begin IF_DATA VENDOR /begin NESTED 1 2 /end NESTED "text" /end IF_DATA
    /begin RECORD_LAYOUT RL FNC_VALUES 1 UBYTE ROW_DIR DIRECT VENDOR_THING 1 2 3 /end RECORD_LAYOUT
    /include "parts/objects.a2l"
    /begin FUNCTION F "" /end FUNCTION
  /end MODULE
/end PROJECT
"""
INCLUDED = """
/begin CHARACTERISTIC C "long" VALUE 0x40 RL 0 NO_COMPU_METHOD 0 100
  VENDOR_FLAG PHYS_UNIT "m/s" READ_ONLY VENDOR_FLAG x y EXTENDED_LIMITS -1 200
/end CHARACTERISTIC
/begin CHARACTERISTIC D "" VALUE 0x41 RL 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC
"""


def test_input_as_the_field_writes_it(a2l_project, caplog):
    caplog.set_level(logging.INFO, "pyostrel")
    ocf = a2l_project(ROBUST, {0x40: b"\x07\x08"}, files={"parts/objects.a2l": INCLUDED})
    cal = config.load(ocf).calibrations
    c = cal["C"]
    assert (c.initial, c.unit, c.description, c.minimum, c.maximum) == (7.0, "m/s", "long", -1.0, 200.0)
    assert cal["D"].initial == 8.0
    unknown = [r.getMessage() for r in caplog.records if "unknown keyword" in r.getMessage()]
    assert len(unknown) == 2  # VENDOR_FLAG (twice in the file) and VENDOR_THING, once each
    assert any("VENDOR_FLAG in CHARACTERISTIC" in m for m in unknown)
    assert any("VENDOR_THING in RECORD_LAYOUT" in m for m in unknown)


@pytest.mark.parametrize("spelling", ["/INCLUDE", "/Include"])
def test_include_in_any_case(a2l_project, caplog, spelling):
    caplog.set_level(logging.INFO, "pyostrel")
    body = f'{spelling} "a.a2l" {spelling} "b.a2l"'
    part = '/begin CHARACTERISTIC {} "" VALUE 0x10 RL_UW 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC'
    ocf = a2l_project(wrap(body), files={"a.a2l": part.format("A"), "b.a2l": part.format("B")})
    assert sorted(config.load(ocf).calibrations) == ["A", "B"]
    notes = [r.getMessage() for r in caplog.records if "read as /include" in r.getMessage()]
    assert notes == [f"description dev.a2l: {spelling} read as /include (logged once)"]


C = 'CHARACTERISTIC C "" VALUE 0x10 RL_UW 0 NO_COMPU_METHOD 0 100'
# Text that cannot be read: a ConfigError whether strict or not.
UNREADABLE = [
    ("string never ends", f'/begin {C} PHYS_UNIT "m /end CHARACTERISTIC', "dev.a2l: line 7, column 83: a string that never ends"),
    ("comment never ends", "/* open", "dev.a2l: line 7, column 5: a comment that never ends"),
    ("end mismatch", f"/begin {C} /end MEASUREMENT", "line 7, column 73: /end MEASUREMENT closes the block /begin CHARACTERISTIC opened at line 7, column 5"),
    ("never closed", f"/begin {C}", "/end MODULE closes the block /begin CHARACTERISTIC"),
    ("stray end", "/end MODULE /end PROJECT /end PROJECT", "without a matching /begin"),
    ("include outside", '/include "../elsewhere.a2l"', "lies outside the project folder"),
    ("include missing", '/include "absent.a2l"', "line 7, column 5: /include 'absent.a2l': "),
    ("nested too deep", "/begin X " * 70 + "/end X " * 70, "blocks nested more than 64 deep"),
]
# An object's own fault: (id, body, the object, where, reason).
FAULTY = [
    ("too few parameters", '/begin CHARACTERISTIC C "" VALUE 0x10 /end CHARACTERISTIC', "CHARACTERISTIC 'C'", "line 7, column 43", "expects 9 parameters"),
    ("not a number", f'/begin {C.replace("0x10", "0xZZ")} /end CHARACTERISTIC', "CHARACTERISTIC 'C'", "line 7, column 38", "expected a whole number, got '0xZZ'"),
    ("no such layout", f'/begin {C.replace("RL_UW", "RL_NONE")} /end CHARACTERISTIC', "CHARACTERISTIC 'C'", "line 7, column 43", "no RECORD_LAYOUT named 'RL_NONE'"),
    ("no such conversion", f'/begin {C.replace("NO_COMPU_METHOD", "CM_X")} /end CHARACTERISTIC', "CHARACTERISTIC 'C'", "line 7, column 51", "no COMPU_METHOD named 'CM_X'"),
    ("limits reversed", f'/begin {C.replace("0 100", "100 0")} /end CHARACTERISTIC', "CHARACTERISTIC 'C'", "line 7, column 67", "lower limit 100 is above upper limit 0"),
    ("outside the image", f'/begin {C.replace("0x10", "0x9000")} /end CHARACTERISTIC', "CHARACTERISTIC 'C'", "line 7, column 38", "address 0x9000 lies outside the image"),
    ("ambiguous byte order", f"/begin {C} BYTE_ORDER BIG_ENDIAN /end CHARACTERISTIC", "CHARACTERISTIC 'C'", "line 7, column 84", "byte order BIG_ENDIAN is ambiguous"),
    ("curve without axis", f'/begin {C.replace("VALUE", "CURVE")} /end CHARACTERISTIC', "CHARACTERISTIC 'C'", "line 7, column 5", "a CURVE takes 1 AXIS_DESCR blocks, got 0"),
    ("unknown conversion type", '/begin COMPU_METHOD CM "" SPLINE "%d" "" /end COMPU_METHOD', "COMPU_METHOD 'CM'", "line 7, column 31", "unknown conversion type 'SPLINE'"),
    ("declared twice", f"/begin {C} /end CHARACTERISTIC /begin {C} /end CHARACTERISTIC", "CHARACTERISTIC 'C'", "line 7, column 93", "'C' is declared twice"),
]


@pytest.mark.parametrize("body, message", [m[1:] for m in UNREADABLE], ids=[m[0] for m in UNREADABLE])
@pytest.mark.parametrize("strict", [False, True], ids=["tolerant", "strict"])
def test_unreadable_description_names_file_line_and_column(a2l_project, body, message, strict):
    ocf = a2l_project(wrap(body), {0x10: b"\0\0"}, module={"strict": strict})
    with pytest.raises(pyostrel.ConfigError) as err:
        config.load(ocf)
    assert message in str(err.value)
    assert str(err.value).startswith("dev.a2l: ")  # relative to the project folder


@pytest.mark.parametrize("body, what, where, reason", [m[1:] for m in FAULTY], ids=[m[0] for m in FAULTY])
def test_strict_refuses_the_first_faulty_object(a2l_project, body, what, where, reason):
    ocf = a2l_project(wrap(body), {0x10: b"\0\0"}, module={"strict": True})
    with pytest.raises(pyostrel.ConfigError) as err:
        config.load(ocf)
    assert str(err.value).startswith(f"dev.a2l: {where}: {what.split()[0]}: ")
    assert reason in str(err.value)


def _found_on_first_use(what, reason):
    """Tolerant, a CHARACTERISTIC's own content is read on its first use; the
    definitions it depends on, and its name, at load."""
    return what.startswith("CHARACTERISTIC") and not reason.endswith("declared twice")


@pytest.mark.parametrize("body, what, where, reason", [m[1:] for m in FAULTY], ids=[m[0] for m in FAULTY])
def test_tolerant_leaves_a_faulty_object_out_with_one_warning(a2l_project, caplog, body, what, where, reason):
    caplog.set_level(logging.INFO, "pyostrel")
    good = '/begin CHARACTERISTIC Good "" VALUE 0x10 RL_UW 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC'
    cal = config.load(a2l_project(wrap(body + "\n" + good), {0x10: b"\0\0"})).calibrations
    counted = [r.getMessage() for r in caplog.records if "left out:" in r.getMessage()
               and r.levelno == logging.INFO]
    assert cal["Good"].initial == 0
    if _found_on_first_use(what, reason):
        assert not counted and "C" in cal
        with pytest.raises(pyostrel.ConfigError) as err:
            cal["C"].initial
        assert str(err.value).startswith(f"dev.a2l: {where}: {what.split()[0]}: ")
        assert reason in str(err.value)
        with pytest.raises(pyostrel.ConfigError):  # again, without a second warning
            cal["C"].unit
        assert reason in repr(cal["C"])  # shown, not raised
    else:
        assert ("C" in cal) == reason.endswith("declared twice")  # the first one kept
        assert len(counted) == 1 and counted[0].startswith("description dev.a2l: 1 object left out: ")
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 1
    assert warnings[0].startswith(f"dev.a2l: {where}: {what} left out: ")
    assert reason in warnings[0]


def test_users_of_a_faulty_definition_say_so(a2l_project, caplog):
    body = """/begin COMPU_METHOD CM "" LINEAR "%d" "" /end COMPU_METHOD
    /begin CHARACTERISTIC A "" VALUE 0x10 RL_UW 0 CM 0 100 /end CHARACTERISTIC
    /begin CHARACTERISTIC B "" VALUE 0x10 RL_UW 0 CM 0 100 /end CHARACTERISTIC"""
    caplog.set_level(logging.INFO, "pyostrel")
    cal = config.load(a2l_project(wrap(body), {0x10: b"\0\0"})).calibrations
    counted = [r.getMessage() for r in caplog.records if "object left out:" in r.getMessage()]
    assert counted == ["description dev.a2l: 1 object left out: 1 COMPU_METHOD (LINEAR needs "
                       "COEFFS_LINEAR a b)"]
    for name in ("A", "B"):  # each, on its first use
        with pytest.raises(pyostrel.ConfigError, match=r"no COMPU_METHOD named 'CM' \(it is left "
                                                       r"out for its fault\)"):
            cal[name].initial
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert [w.split(" left out: ")[0].split(": ")[-1] for w in warnings] == [
        "COMPU_METHOD 'CM'", "CHARACTERISTIC 'A'", "CHARACTERISTIC 'B'"]
    assert "LINEAR needs COEFFS_LINEAR" in warnings[0]
    assert all("no COMPU_METHOD named 'CM' (it is left out for its fault)" in w for w in warnings[1:])


def test_a_fault_in_an_included_file_names_that_file(a2l_project, caplog):
    ocf = a2l_project(wrap('/include "parts/objects.a2l"'), {0x10: b"\0\0"}, files={
        "parts/objects.a2l": f'\n/begin {C.replace("0 100", "100 0")} /end CHARACTERISTIC\n'})
    caplog.set_level(logging.WARNING, "pyostrel")
    place = f"{os.path.join('parts', 'objects.a2l')}: line 2, column 63: CHARACTERISTIC"
    with pytest.raises(pyostrel.ConfigError, match=f"^{re.escape(place)}: 'C': lower limit 100 is above"):
        config.load(ocf).calibrations["C"].maximum
    assert caplog.records[0].getMessage().startswith(f"{place} 'C' left out")


@pytest.mark.parametrize("strict", [False, True])
def test_each_inclusion_counts_against_the_text_bound(a2l_project, monkeypatch, strict):
    part = f"/begin {C} /end CHARACTERISTIC\n"
    ocf = a2l_project(wrap('/include "a.a2l" ' * 3), module={"strict": strict},
                      files={"a.a2l": part})
    # Room for the main file and two inclusions, not a third.
    limit = os.path.getsize(ocf.parent / "dev.a2l") + 2 * len(part) + len(part) // 2
    monkeypatch.setattr(a2l, "MAX_TOTAL_BYTES", limit)
    with pytest.raises(pyostrel.ConfigError, match=(
            r"^dev\.a2l: line 7, column 39: /include 'a\.a2l': a\.a2l: the description's "
            rf"files together \(each inclusion counted\) exceed {limit:,} bytes$")):
        config.load(ocf)


def test_fault_places_asked_in_any_order():
    text = "ab\ncd\n\nef"
    source = a2l.Source("f.a2l", text)
    offsets = [9, 4, 0, 7, 10, 3]
    assert [source.where(o) for o in offsets] == [
        f"f.a2l: {a2l.line_column(text, o)}" for o in offsets]
    assert source.where(4) == "f.a2l: line 2, column 2"


def test_strict_must_be_true_or_false(a2l_project):
    with pytest.raises(pyostrel.ConfigError, match="module.strict must be true or false"):
        config.load(a2l_project(wrap(""), module={"strict": "yes"}))


def test_record_running_past_the_image_is_refused_when_read(a2l_project):
    text = wrap("""/begin CHARACTERISTIC Blk "" VAL_BLK 0x10 RL_UW 0 NO_COMPU_METHOD 0 100 NUMBER 4
    /end CHARACTERISTIC""")
    spec = config.load(a2l_project(text, {0x10: b"\0\0\0\0"})).calibrations["Blk"]
    with pytest.raises(pyostrel.ConfigError, match=r"'Blk': its FNC_VALUES at 0x10 \(8 bytes\) runs past"):
        spec.initial


def test_json_wins_and_signals_take_the_rest_from_measurements(a2l_project):
    text = wrap("""
    /begin COMPU_METHOD CM "" LINEAR "%d" "km/h" COEFFS_LINEAR 0.5 0 /end COMPU_METHOD
    /begin CHARACTERISTIC C "" VALUE 0x10 RL_UW 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC
    /begin MEASUREMENT Speed "vehicle speed" UWORD CM 0 0 10 250 /end MEASUREMENT""")
    ocf = a2l_project(text, {0x10: b"\1\0"}, module={
        "calibration": {"C": {"kind": "scalar", "value": 42}},
        "signals": {"Speed": {}, "Fast": {"rate": 5, "waveform": {"kind": "constant", "value": 300}},
                    "Clipped": {"rate": 1, "waveform": {"kind": "constant", "value": 1}}}})
    cfg = config.load(ocf)
    assert cfg.calibrations["C"].initial == 42.0
    speed = next(s for s in cfg.signals if s.name == "Speed")
    assert (speed.unit, speed.rate, speed.description) == ("km/h", config.DEFAULT_RATE, "vehicle speed")


@pytest.mark.parametrize("signals, fault", [({"Other": {"rate": 1, "waveform": {"kind": "constant", "value": 1}}}, None), ({"Bad": {}}, "lower limit 9 is above")],
                         ids=["not named", "named by a signal"])
def test_a_faulty_measurement_is_found_when_the_configuration_uses_it(a2l_project, signals, fault):
    text = wrap('/begin MEASUREMENT Bad "" UWORD NO_COMPU_METHOD 0 0 9 1 /end MEASUREMENT')
    ocf = a2l_project(text, module={"signals": signals})
    if fault is None:
        assert [s.name for s in config.load(ocf).signals] == ["Other"]
    else:
        with pytest.raises(pyostrel.ConfigError, match=f"^dev.a2l: line 7, column 57: MEASUREMENT: .*{fault}"):
            config.load(ocf)


def test_round_trip_through_ostrel(ostrel, drives):
    if not EXAMPLE.is_dir():
        pytest.skip("the repository's examples/ are not here")
    project = drives / "E" / "A2l"
    shutil.copytree(EXAMPLE, project)
    tool = ostrel.Ostrel("E:\\A2l", "E:\\A2l\\engine.ocf")
    assert tool.get_sig("IgnitionAdvance")[0] == [10.0, 8.0, 6.0]
    tool.set_sig("IdleSpeedTarget", 1900)  # beyond the normal limits, within EXTENDED_LIMITS
    assert tool.get_sig("IdleSpeedTarget") == 1900.0
    with pytest.raises(pyostrel.CalibrationValueError, match="outside its limits"):
        tool.set_sig("IdleSpeedTarget", 2100)
    tool.set_sig("InjectorTrim", [0.1, 0.2, 0.3, 0.4])
    # A FLOAT32_IEEE block: read back as the ECU holds it.
    assert tool.get_sig("InjectorTrim") == np.float32([0.1, 0.2, 0.3, 0.4]).astype(float).tolist()
    tool.set_log_name("a2l.mf4")
    tool.start_mse()
    tool.stop_mse()
    tool.close()
    data = sim.read("E:\\a2l.mf4")
    times, speed, unit = data["EngineSpeed"]
    assert unit == "rpm" and len(speed) == 301
    assert 1880 <= speed.min() < 1885 and 1915 < speed.max() <= 1920  # 1900 +- 20, the written value
    assert np.all(np.mod(speed, 0.5) == 0)  # on the steps of the 0.5 rpm raw value
    coolant = data["CoolantTemp"][1]
    assert data["CoolantTemp"][2] == "degC" and np.all(coolant == 0.0)
    throttle = data["ThrottlePosition"][1]
    assert np.all(np.diff(throttle) > 0)  # the pedal's ramp through the curve
    np.testing.assert_allclose(throttle, np.round(throttle * 100) / 100)  # on 0.01 % steps


@pytest.fixture
def tool_on(a2l_project, clock, tmp_path):
    def open_(text, image=None, module=None):
        ocf = a2l_project(text, image, module)
        app = pyostrel.Ostrel(project_path=str(tmp_path))
        app.load_ocf_file(ocf_file=str(ocf))
        mod = app.get_module_by_index(0)
        mod.switch_ecu_on_offline(online=True)
        opened.append(app)  # the session ends when its application object goes
        return mod
    opened = []
    yield open_
    for app in opened:
        app.exit()


def _bench_recording(path):
    from asammdf import MDF, Signal
    with MDF(version="4.10") as mdf:
        t = np.array([0.0, 1.0, 2.0])
        mdf.append([Signal(np.array([0.0, 10.0, 4.0]), t + 5.0, name="Speed", unit="rpm")])
        mdf.save(path, overwrite=True)


@pytest.mark.parametrize("end, times, expected", [
    ("hold", [0, 0.5, 1.5, 2, 7], [0, 5, 7, 4, 4]),
    ("loop", [0, 0.5, 2.5, 4.5], [0, 5, 5, 5]),
])
def test_recording_waveform_replays_a_channel(make_project, drives, open_tool, record, end, times, expected):
    folder = make_project({"module": {"name": "M", "signals": {"S": {"rate": 2, "waveform": {
        "kind": "recording", "file": "runs/bench.mf4", "channel": "Speed", "end": end}}}}})
    (folder / "runs").mkdir()
    _bench_recording(folder / "runs" / "bench.mf4")
    spec = config.load(folder / "config.ocf").signals[0]
    from pyostrel import waveform
    out = waveform.evaluate(spec.waveform, np.array(times, dtype=float), None, {})
    np.testing.assert_allclose(out, expected)


@pytest.mark.parametrize("file, channel, message", [
    ("absent.mf4", "Speed", "recording 'absent.mf4' not found"),
    ("bench.mf4", "Torque", "recording 'bench.mf4' has no channel 'Torque' (it has Speed)"),
    ("../bench.mf4", "Speed", "lies outside the project folder"),
])
def test_recording_missing_file_or_channel(make_project, file, channel, message):
    folder = make_project({"module": {"name": "M", "signals": {"S": {"rate": 2, "waveform": {
        "kind": "recording", "file": file, "channel": channel}}}}})
    _bench_recording(folder / "bench.mf4")
    with pytest.raises(pyostrel.ConfigError, match="signal 'S'.waveform: ") as err:
        config.load(folder / "config.ocf")
    assert message in str(err.value)


def test_generated_description_of_100k_characteristics(tmp_path):
    sys.path.insert(0, str(Path(__file__).parent))
    try:
        import synth_a2l
    finally:
        sys.path.pop(0)
    synth_a2l.write(tmp_path)
    (tmp_path / "synth.ocf").write_text(json.dumps(
        {"module": {"name": "S", "a2l": "synth.a2l", "image": "synth.hex",
                    "signals": {"Meas_000007_Signal": {}}}}))
    cfg = config.load(tmp_path / "synth.ocf")
    assert len(cfg.calibrations) == 100_000
    assert cfg.calibrations["Cal_000000_Param"].initial == pytest.approx(-1000 * 0.1 - 20)
    curve = cfg.calibrations["Cal_099996_Param"]
    np.testing.assert_allclose(curve.x, np.arange(8) * 1000)
    np.testing.assert_allclose(curve.initial, np.arange(8) * 0.1 - 20)
    np.testing.assert_allclose(cfg.calibrations["Cal_099999_Param"].initial, [0, 0.25, -0.5, 0.75])
    assert cfg.calibrations["Cal_099998_Param"].initial.shape == (8, 6)
    assert [s.name for s in cfg.signals] == ["Meas_000007_Signal"]


@pytest.mark.parametrize("layout, mask, data, expected", [
    ("RL_UW", "0x0070", struct.pack("<H", 0x0F5A), 5),       # the bits it owns, shifted down
    ("RL_SW", "0xFFFF", struct.pack("<h", -10), -10),         # the whole word: its sign kept
    ("RL_SW", "0xFFFFFFFF", struct.pack("<h", -10), -10),     # wider than the word: the same
    ("RL_SB", "0xFF", struct.pack("<b", -3), -3),
    ("RL_SW", "0x00F0", struct.pack("<h", -10), 0xF),         # part of a signed word: its bits
], ids=["part", "signed whole word", "signed wider", "signed byte", "signed part"])
def test_bit_mask_takes_the_bits_the_object_owns(a2l_project, layout, mask, data, expected):
    text = wrap(f'/begin CHARACTERISTIC Flag "" VALUE 0x10 {layout} 0 NO_COMPU_METHOD -100 100 '
                f'BIT_MASK {mask} /end CHARACTERISTIC '
                '/begin RECORD_LAYOUT RL_SW FNC_VALUES 1 SWORD ROW_DIR DIRECT /end RECORD_LAYOUT')
    assert config.load(a2l_project(text, {0x10: data})).calibrations["Flag"].initial == expected


@pytest.mark.parametrize("keyword", ["RIP_ADDR_W", "RIP_ADDR_X", "RIP_ADDR_5"])
def test_rip_addresses_take_their_room(a2l_project, keyword):
    text = wrap(f"""/begin RECORD_LAYOUT RL_RIP {keyword} 1 UWORD FNC_VALUES 2 UWORD ROW_DIR DIRECT
    /end RECORD_LAYOUT
    /begin CHARACTERISTIC C "" VALUE 0x10 RL_RIP 0 NO_COMPU_METHOD 0 100 /end CHARACTERISTIC""")
    cfg = config.load(a2l_project(text, {0x10: struct.pack("<HH", 205, 42)}))
    assert cfg.calibrations["C"].initial == 42


@pytest.mark.parametrize("module, message", [
    ({"image": "dev.hex", "a2l": None}, "module.image needs module.a2l"),
    ({"a2l": "/etc/dev.a2l"}, "module.a2l: '/etc/dev.a2l' must be relative to the project folder"),
    ({"a2l": "C:\\dev.a2l"}, "must be relative to the project folder"),
    ({"a2l": "absent.a2l"}, "module.a2l: "),
    ({"a2l": "dev.a2l", "image": "absent.hex"}, "absent.hex: not found"),
    ({"a2l": 3}, "module.a2l must be a non-empty text"),
], ids=["image alone", "absolute", "drive", "missing", "image missing", "not a text"])
def test_files_the_configuration_names(a2l_project, module, message):
    ocf = a2l_project(wrap(""))
    doc = json.loads(ocf.read_text())
    doc["module"].update(module)
    doc["module"] = {k: v for k, v in doc["module"].items() if v is not None}
    ocf.write_text(json.dumps(doc))
    with pytest.raises(pyostrel.ConfigError, match="dev.ocf: ") as err:
        config.load(ocf)
    assert message in str(err.value)


def test_a_file_including_itself_is_refused(a2l_project):
    with pytest.raises(pyostrel.ConfigError, match="includes nested more than 16 deep"):
        config.load(a2l_project(wrap('/include "dev.a2l"')))


def test_object_a_waveform_follows_is_decoded_when_the_configuration_loads(a2l_project):
    # Else the fault would show only while a recording is written.
    text = wrap('/begin CHARACTERISTIC Short "" VALUE 0x20 RL_UW 0 NO_COMPU_METHOD 0 9 /end CHARACTERISTIC')
    image = {0x20: b"\1"}  # one byte of two
    assert "Short" in config.load(a2l_project(text, image)).calibrations  # not followed: loads
    ocf = a2l_project(text, image, module={"signals": {
        "S": {"rate": 1, "waveform": {"kind": "sine", "frequency": 1, "offset": "Short"}}}})
    with pytest.raises(pyostrel.ConfigError, match=r"signal 'S'.waveform: calibration object 'Short': "
                                                   r"its FNC_VALUES at 0x20 \(2 bytes\) runs past"):
        config.load(ocf)


AXIS = '/begin AXIS_DESCR {} X NO_COMPU_METHOD {} 0 100 {} /end AXIS_DESCR'
CURVE = '/begin CHARACTERISTIC K "" CURVE 0x10 RL_UW 0 NO_COMPU_METHOD 0 100 {} /end CHARACTERISTIC'
# Hostile numbers: (id, body, the token refused, reason); each within its type's range or refused.
HOSTILE = [
    ("axis of 10**9 points", CURVE.format(AXIS.format("STD_AXIS", 10**9, "")),
     "1000000000", "'1000000000' lies outside 0..65535"),
    ("fixed axis of 10**8 points", CURVE.format(AXIS.format("FIX_AXIS", 8, "FIX_AXIS_PAR_DIST 0 1 100000000")),
     "100000000", "'100000000' lies outside 0..65535"),
    ("shift of 10**10", CURVE.format(AXIS.format("FIX_AXIS", 8, "FIX_AXIS_PAR 0 10000000000 8")),
     "10000000000", "'10000000000' lies outside -32768..32767"),
    ("shift past any float", CURVE.format(AXIS.format("FIX_AXIS", 8, "FIX_AXIS_PAR 0 2000 8")),
     "2000", "FIX_AXIS_PAR shift 2000 puts the axis points beyond any number"),
    ("address past 32 bits", f'/begin {C.replace("0x10", "0x1" + "0" * 8)} /end CHARACTERISTIC',
     "0x1", "'0x100000000' lies outside 0..0xFFFFFFFF"),
    ("negative address", f'/begin {C.replace("0x10", "-0x1000")} /end CHARACTERISTIC',
     "-0x1000", "'-0x1000' lies outside 0..0xFFFFFFFF"),
    ("hex limit beyond a float", f'/begin {C.replace(" 100", " 0x" + "F" * 300)} /end CHARACTERISTIC',
     "0xFFF", "expected a number, got '0xFFFFFFFF"),
    ("bit mask past 64 bits", f"/begin {C} BIT_MASK 0x1{'0' * 16} /end CHARACTERISTIC",
     "0x1000", "lies outside 0..0xFFFFFFFFFFFFFFFF"),
    ("block of 10**5", f'/begin {C.replace("VALUE", "VAL_BLK")} NUMBER 100000 /end CHARACTERISTIC',
     "100000", "'100000' lies outside 0..65535"),
]


@pytest.mark.parametrize("body, token, reason", [h[1:] for h in HOSTILE], ids=[h[0] for h in HOSTILE])
@pytest.mark.parametrize("strict", [True, False], ids=["strict", "tolerant"])
def test_hostile_numbers_name_file_line_and_column(a2l_project, caplog, body, token, reason, strict):
    where = f"dev.a2l: line 7, column {body.index(token) + 5}: "  # the body starts at column 5
    caplog.set_level(logging.WARNING, "pyostrel")
    ocf = a2l_project(wrap(body), {0x10: bytes(16)}, module={"strict": strict})
    if strict:
        with pytest.raises(pyostrel.ConfigError) as err:
            config.load(ocf)
        assert str(err.value).startswith(where) and reason in str(err.value)
    else:  # the object's own fault, found on its first use
        cal = config.load(ocf).calibrations
        assert not caplog.records
        with pytest.raises(pyostrel.ConfigError) as err:
            cal[body.split()[2]].initial
        assert str(err.value).startswith(where) and reason in str(err.value)
        (warning,) = [r.getMessage() for r in caplog.records]
        assert warning.startswith(where) and reason in warning


@pytest.mark.parametrize("strict", [True, False], ids=["strict", "tolerant"])
def test_what_a_description_asks_for_is_counted_before_it_is_made(a2l_project, strict):
    import tracemalloc
    big = ('/begin CHARACTERISTIC M "" MAP 0x10 RL_UW 0 NO_COMPU_METHOD 0 100 '
           f'{AXIS.format("STD_AXIS", 4000, "")} {AXIS.format("STD_AXIS", 4000, "")} /end CHARACTERISTIC')
    ocf = a2l_project(wrap(big), module={"strict": strict})
    tracemalloc.start()
    try:
        with pytest.raises(pyostrel.ConfigError, match=r"^dev.a2l: line 7, column 5: CHARACTERISTIC: "
                                                       r"'M' asks for 16,000,000 values or axis points, "
                                                       r"past the 8,388,608"):
            config.load(ocf).calibrations["M"].initial  # tolerant: read on first use
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 4 << 20  # nothing of the 128 MB the values would take


def _strict_copy(ocf):
    doc = json.loads(ocf.read_text())
    doc["module"]["strict"] = True
    (ocf.parent / "strict.ocf").write_text(json.dumps(doc))
    return "strict.ocf"


def test_the_bound_is_for_the_whole_description(a2l_project, monkeypatch):
    from pyostrel import a2l
    monkeypatch.setattr(a2l, "MAX_VALUES", 20)
    curve = CURVE.replace("K", "K{}").format("{}", AXIS.format("STD_AXIS", 4, ""))
    ocf = a2l_project(wrap("\n".join(curve.format(i) for i in range(2))))
    assert len(config.load(ocf).calibrations) == 2  # 4 axis points and 4 values each
    ocf = a2l_project(wrap("\n".join(curve.format(i) for i in range(3))))
    cal = config.load(ocf).calibrations  # tolerant: each counted when first read
    assert [cal[f"K{i}"].kind for i in range(2)] == ["curve", "curve"]
    with pytest.raises(pyostrel.ConfigError, match=r"^dev.a2l: line 9, column 1: CHARACTERISTIC: "
                                                   r"'K2' asks for 4 values or axis points, past the 20"):
        cal["K2"].initial
    with pytest.raises(pyostrel.ConfigError, match=r"'K2' asks for 4 values or axis points, past the 20"):
        config.load(ocf.parent / _strict_copy(ocf))


def test_a_factor_at_the_end_of_the_float_range_warns_nothing(a2l_project):
    import warnings
    text = wrap("""/begin COMPU_METHOD Huge "" LINEAR "%g" "" COEFFS_LINEAR 1e308 0 /end COMPU_METHOD
    /begin CHARACTERISTIC C "" VAL_BLK 0x10 RL_UW 0 Huge -1e308 1e308 NUMBER 2 /end CHARACTERISTIC""")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        spec = config.load(a2l_project(text, {0x10: struct.pack("<HH", 1, 2)})).calibrations["C"]
        assert spec.initial.tolist() == [1e308, np.inf]


@pytest.mark.parametrize("module, files, message", [
    ({"a2l": "."}, {}, "dev.ocf: module.a2l: .: is a folder, not a file"),
    ({"a2l": "dev.a2l", "image": "sub"}, {"sub/x": ""}, "dev.ocf: module.image: sub: is a folder, not a file"),
    ({"a2l": "de\0v.a2l"}, {}, "dev.ocf: module.a2l: 'de\\x00v.a2l': a file name cannot hold a NUL character"),
    ({"a2l": "dev.a2l", "image": "a\0.hex"}, {}, "module.image: 'a\\x00.hex': a file name cannot hold a NUL"),
    ({"a2l": "inc.a2l"}, {"inc.a2l": wrap('/include "sub"'), "sub/x": ""},
     "inc.a2l: line 7, column 5: /include 'sub': sub: is a folder, not a description file"),
    ({"a2l": "inc.a2l"}, {"inc.a2l": wrap('/include "s\0b"')},
     "inc.a2l: line 7, column 5: /include 's\\x00b': 's\\x00b': a file name cannot hold a NUL"),
], ids=["a2l folder", "image folder", "a2l nul", "image nul", "include folder", "include nul"])
def test_folders_and_nuls_are_refused_by_name(a2l_project, module, files, message):
    ocf = a2l_project(wrap(""), {0x10: b"\0"}, files=files)
    doc = json.loads(ocf.read_text())
    doc["module"].update(module)
    ocf.write_text(json.dumps(doc))
    with pytest.raises(pyostrel.ConfigError) as err:
        config.load(ocf)
    assert message in str(err.value)
