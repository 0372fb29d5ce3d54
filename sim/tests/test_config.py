import json
import os
import re

import numpy as np
import pytest

import pyostrel
from pyostrel import config, sim



def test_example_project_declares_all_kinds(example_project):
    cfg = config.load("E:\\Ostrel\\OstrelProject\\config.ocf")
    kinds = {spec.kind for spec in cfg.calibrations.values()}
    assert kinds == {"scalar", "curve", "map"}
    assert cfg.calibrations["IgnitionAdvance"].shape == (5, 3)
    assert len({s.rate for s in cfg.signals}) > 1
    assert all(s.unit for s in cfg.signals if s.name != "FanRequest")


def _set(path, value):
    def mutate(doc):
        node = doc
        for key in path[:-1]:
            node = node[key]
        if value is _DELETE:
            del node[path[-1]]
        else:
            node[path[-1]] = value
    return mutate


_DELETE = object()
CAL = ("module", "calibration")
SIG = ("module", "signals")

MALFORMED = [
    ("no module", _set(("module",), _DELETE), "lacks the key 'module'"),
    ("unknown key", _set(("module", "colour"), "red"), "unknown key 'colour'"),
    ("version", _set(("ocf_version",), 2), "ocf_version 2 is not supported"),
    ("empty module name", _set(("module", "name"), " "), "module.name must be a non-empty text"),
    ("calibration kind", _set(CAL + ("Gain", "kind"), "table"), "kind must be one of"),
    ("scalar value text", _set(CAL + ("Gain", "value"), "2"), "'Gain'.value must be a number"),
    ("bool as number", _set(CAL + ("Gain", "value"), True), "must be a number"),
    ("min above max", _set(CAL + ("Gain", "min"), 20), "min 20.0 is greater than max 10.0"),
    ("initial out of limits", _set(CAL + ("Gain", "value"), 11), "outside [-10.0, 10.0]"),
    ("curve length", _set(CAL + ("Curve", "values"), [1, 2, 3]), "a list of 2 numbers"),
    ("map transposed", _set(CAL + ("Map", "values"), [[0, 1], [2, 3], [4, 5]]), "a list of 2 rows"),
    ("axis not increasing", _set(CAL + ("Curve", "x"), [10, 0]), "strictly increasing"),
    ("axis too short", _set(CAL + ("Curve", "x"), [1]), "at least 2 numbers"),
    ("reserved name", _set(SIG + ("time",), {"rate": 1, "waveform": {"kind": "constant", "value": 1}}),
     "'time' is the recording's time channel"),
    ("rate zero", _set(SIG + ("Level", "rate"), 0), "'Level'.rate must be a sample rate"),
    ("waveform kind", _set(SIG + ("Fast", "waveform", "kind"), "saw"), "kind must be one of"),
    ("missing parameter", _set(SIG + ("Fast", "waveform", "slope"), _DELETE), "lacks the key 'slope'"),
    ("unknown parameter", _set(SIG + ("Fast", "waveform", "gain"), 1), "unknown key 'gain'"),
    ("unknown calibration", _set(SIG + ("Level", "waveform", "value"), "Nope"),
     "'Nope' is not a scalar calibration object"),
    ("array as parameter", _set(SIG + ("Level", "waveform", "value"), "Curve"),
     "'Curve' is not a scalar calibration object"),
    ("lookup of scalar", _set(SIG + ("FromCurve", "waveform", "table"), "Gain"),
     "'Gain' is not a curve or map"),
    ("map lookup without y", _set(SIG + ("FromMap", "waveform", "y"), _DELETE), "needs both 'x' and 'y'"),
    ("curve lookup with y", _set(SIG + ("FromCurve", "waveform", "y"), 1), "takes only 'x'"),
    ("negative seed", _set(SIG + ("Hiss", "waveform", "seed"), -1), "whole number >= 0"),
    ("unknown signal", _set(SIG + ("Level", "waveform"), {"kind": "signal", "name": "Ghost"}),
     "no signal named 'Ghost'"),
    ("signal loop", _set(SIG + ("Level", "waveform"),
                         {"kind": "sine", "frequency": 1,
                          "offset": {"kind": "signal", "name": "Level"}}),
     "in a loop: Level -> Level"),
]


@pytest.mark.parametrize("mutate, message", [m[1:] for m in MALFORMED],
                         ids=[m[0] for m in MALFORMED])
def test_malformed_configuration_names_file_and_fault(make_project, small_config, mutate, message):
    mutate(small_config)
    folder = make_project(small_config, name="bad.ocf")
    with pytest.raises(pyostrel.ConfigError) as err:
        config.load(folder / "bad.ocf")
    assert str(err.value).startswith(str(folder / "bad.ocf") + ": ")
    assert message in str(err.value)
    assert isinstance(err.value, ValueError)


@pytest.mark.parametrize("text, message", [
    ('{"module": {"name": "A",}}', "line 1, column 2"),  # 24 or 25: json's own place differs by version
    ('{"module": {"name": "A", "name": "B"}}', "duplicate key 'name'"),
    ('{"module": {"name": "A", "calibration": {"G": {"kind": "scalar", "value": NaN}}}}',
     "NaN is not valid JSON"),
    (b'\xff\xfe{}', "not UTF-8 text"),
    ('[]', "top level must be an object"),
], ids=["syntax", "duplicate", "nan", "encoding", "not an object"])
def test_unparsable_configuration(make_project, text, message):
    folder = make_project(text, name="raw.ocf")
    with pytest.raises(pyostrel.ConfigError, match="raw.ocf: ") as err:
        config.load(folder / "raw.ocf")
    assert message in str(err.value)


def test_missing_configuration_file_shows_mapped_path(drives):
    with pytest.raises(pyostrel.PathNotFoundError) as err:
        config.load("E:\\Proj\\absent.ocf")
    assert isinstance(err.value, FileNotFoundError)
    assert repr(str(drives / "E" / "Proj" / "absent.ocf")) in str(err.value)
    assert "E:\\\\Proj\\\\absent.ocf" in str(err.value)


def test_map_rows_follow_x_axis(small_config):
    cfg = config.parse(json.dumps(small_config))
    spec = cfg.calibrations["Map"]
    assert spec.initial.shape == (len(spec.x), len(spec.y))
    np.testing.assert_array_equal(spec.initial[1], [10, 11, 12])


def _doc(signals=None, calibration=None):
    return json.dumps({"module": {"name": "M", "calibration": calibration or {},
                                  "signals": signals or {}}})


def _chain(length):
    signals = {f"S{i}": {"rate": 1, "waveform": {"kind": "signal", "name": f"S{i + 1}"}}
               for i in range(length)}
    signals[f"S{length}"] = {"rate": 1, "waveform": {"kind": "constant", "value": 1}}
    return signals


def _fan_out(levels):
    # Each signal adds its successor twice: 2**levels nodes once expanded.
    signals = {f"S{i}": {"rate": 1, "waveform": {
        "kind": "sine", "frequency": 1, "offset": {"kind": "signal", "name": f"S{i + 1}"},
        "amplitude": {"kind": "signal", "name": f"S{i + 1}"}}} for i in range(levels)}
    signals[f"S{levels}"] = {"rate": 1, "waveform": {"kind": "constant", "value": 1}}
    return signals


SCALAR = '{"module": {"name": "M", "calibration": {"G": {"kind": "scalar", "value": %s}}}}'
AT_VALUE = f"line 1, column {SCALAR.index('%s') + 1}"

HOSTILE = [
    ("waveform kind a list", _doc({"S": {"rate": 1, "waveform": {"kind": []}}}),
     "'S'.waveform: kind must be one of"),
    ("calibration kind an object", _doc(calibration={"G": {"kind": {}}}), "'G': kind must be one of"),
    ("ragged map", _doc(calibration={"M": {"kind": "map", "x": [0, 1], "y": [0, 1],
                                           "values": [[1, 2], [3]]}}),
     "'M'.values row 1 must hold 2 numbers, got 1"),
    ("ragged rows", _doc(calibration={"M": {"kind": "map", "x": [0, 1], "y": [0, 1],
                                            "values": [[1, 2], [3, 4], [5, 6]]}}),
     "must hold 2 rows, got 3"),
    ("integer too large for a float", SCALAR % ("1" + "0" * 399), "too large for a number (400 digits)"),
    ("integer of 4,400 digits", SCALAR % ("1" + "0" * 4400), f"{AT_VALUE}: the number 100000"),
    ("1e999", SCALAR % "1e999", f"{AT_VALUE}: the number 1e999 is too large"),
    ("-1e999", SCALAR % "-1e999", "the number -1e999 is too large"),
    ("nested 100,000 deep", '{"module": {"name": "M", "x": ' + "[" * 100_000 + "]" * 100_000 + "}}",
     "line 1, column 93: objects and lists nested more than 64 deep"),
    ("brackets in text do not count", _doc(calibration={"G": {"kind": "scalar", "value": 1,
                                                             "unit": "[" * 100}}), None),
    ("chain of 1,200 references", _doc(_chain(1200)), "levels deep, following signal references"),
    ("references expanding to 2**20 parts", _doc(_fan_out(20)), "parts, following signal references"),
    ("chain of 50 references", _doc(_chain(50)), None),
]


@pytest.mark.parametrize("text, message", [h[1:] for h in HOSTILE], ids=[h[0] for h in HOSTILE])
def test_hostile_configuration_is_a_config_error(make_project, text, message):
    folder = make_project(text, name="hostile.ocf")
    if message is None:
        config.load(folder / "hostile.ocf")
        return
    with pytest.raises(pyostrel.ConfigError) as err:
        config.load(folder / "hostile.ocf")
    assert str(err.value).startswith(str(folder / "hostile.ocf") + ": ")
    assert message in str(err.value)


def test_long_chain_of_references_records(open_tool, make_project, record):
    make_project(_doc(_chain(config.MAX_EVAL_DEPTH - 1)))
    tool = open_tool()
    tool.rec.set_mdf_filename("E:\\chain.mf4")
    record(tool, 1)
    data = sim.read("E:\\chain.mf4")
    assert len(data) == config.MAX_EVAL_DEPTH and all(list(d[1]) == [1.0, 1.0] for d in data.values())


@pytest.mark.parametrize("kind", [
    pytest.param("fifo", marks=pytest.mark.skipif(
        os.name == "nt", reason="Windows has no FIFO in the file system; its named pipes "
        "(\\\\.\\pipe\\...) are device paths, which the path rules refuse")),
    "device", "oversized"])
def test_only_regular_files_of_sane_size_are_read(drives, kind):
    path = drives / "E" / "odd.ocf"
    if kind == "device" and os.name == "nt":
        # A device is a reserved name in every folder there, refused before any open.
        with pytest.raises(pyostrel.InvalidPathError, match="reserved device name"):
            config.load(path.parent / os.devnull)
        return
    if kind == "fifo":
        os.mkfifo(path)  # reading it would wait for a writer forever
    elif kind == "device":
        os.symlink(os.devnull, path)
    else:
        path.write_bytes(b" " * (config.MAX_FILE_BYTES + 1))
    with pytest.raises(pyostrel.ConfigError, match=re.escape(f"{path}: ")) as err:
        config.load(path)
    assert ("larger than" if kind == "oversized" else "not a regular file") in str(err.value)
