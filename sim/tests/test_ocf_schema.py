"""The JSON Schema of .ocf files that ships in pyostrel: it takes every example
and refuses what the loader refuses."""

import copy
import json
from importlib.resources import files
from pathlib import Path

import pytest

from pyostrel import ConfigError, config
from sample_files import EXAMPLES

# The demo project's file: each bad file below changes one thing in it.
DEMO = Path(str(files("pyostrel") / "demo_project"))
BASE = json.loads((DEMO / "config.ocf").read_text(encoding="utf-8"))

jsonschema = pytest.importorskip("jsonschema")


@pytest.fixture(scope="module")
def validator():
    schema = json.loads((files("pyostrel") / "ocf.schema.json").read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


def example_files():
    found = sorted(DEMO.glob("*.ocf")) + sorted(EXAMPLES.glob("drives/**/*.ocf"))
    return [pytest.param(path, id=f"{path.parent.name}/{path.name}") for path in found]


@pytest.mark.parametrize("path", example_files())
def test_every_example_is_valid(validator, path):
    assert list(validator.iter_errors(json.loads(path.read_text(encoding="utf-8")))) == []


def test_a_file_of_every_feature_is_valid(validator):
    doc = copy.deepcopy(BASE)
    doc["description"] = "all of it"
    doc["module"]["signals"]["Nested"] = {"rate": 5, "waveform": {
        "kind": "ramp", "slope": {"kind": "square", "frequency": 1, "high": "FanOnTemp"}, "min": None, "max": 5}}
    doc["module"]["signals"]["Copy"] = {"rate": 5, "waveform": {"kind": "signal", "name": "EngineSpeed"}}
    doc["faults"] = [{"site": "recorder.start", "after": 1}, {"site": "device_offline", "at": 2.5},
                     {"site": "write:IdleSpeedTarget", "always": True, "message": "refused"}]
    config.parse(json.dumps(doc))
    assert list(validator.iter_errors(doc)) == []


def changed(edit):
    doc = copy.deepcopy(BASE)
    edit(doc)
    return doc


def put(path, value):
    def edit(doc):
        *parents, last = path
        node = doc
        for key in parents:
            node = node[key]
        if value is DELETE:
            del node[last]
        else:
            node[last] = value
    return edit


DELETE = object()
CAL = ("module", "calibration")
SIG = ("module", "signals")
BAD = {
    "unknown top-level key": put(("extra",), 1),
    "other format version": put(("ocf_version",), 2),
    "no module": put(("module",), DELETE),
    "module without a name": put(("module", "name"), DELETE),
    "empty module name": put(("module", "name"), "  "),
    "unknown module key": put(("module", "colour"), "red"),
    "unknown kind": put(CAL + ("IdleSpeedTarget", "kind"), "table"),
    "scalar without value": put(CAL + ("IdleSpeedTarget", "value"), DELETE),
    "text as a number": put(CAL + ("IdleSpeedTarget", "value"), "2"),
    "true as a number": put(CAL + ("IdleSpeedTarget", "min"), True),
    "key of another kind": put(CAL + ("IdleSpeedTarget", "x"), [0, 1]),
    "axis of one point": put(CAL + ("PedalToThrottle", "x"), [0]),
    "map rows not lists": put(CAL + ("IgnitionAdvance", "values"), [0, 1]),
    "unit not text": put(CAL + ("IdleSpeedTarget", "unit"), 5),
    "signal named time": put(SIG + ("time",), {"rate": 1, "waveform": {"kind": "constant", "value": 1}}),
    "signal without waveform": put(SIG + ("EngineSpeed", "waveform"), DELETE),
    "rate zero": put(SIG + ("EngineSpeed", "rate"), 0),
    "rate too high": put(SIG + ("EngineSpeed", "rate"), 200_000),
    "unknown signal key": put(SIG + ("EngineSpeed", "colour"), "red"),
    "unknown waveform": put(SIG + ("EngineSpeed", "waveform"), {"kind": "triangle", "frequency": 1}),
    "waveform lacks a parameter": put(SIG + ("EngineSpeed", "waveform"), {"kind": "sine"}),
    "parameter of another waveform": put(SIG + ("EngineSpeed", "waveform"), {"kind": "sine", "frequency": 1, "slope": 2}),
    "parameter a list": put(SIG + ("EngineSpeed", "waveform"), {"kind": "constant", "value": [1]}),
    "negative seed": put(SIG + ("BatteryVoltage", "waveform", "seed"), -1),
    "fractional seed": put(SIG + ("BatteryVoltage", "waveform", "seed"), 1.5),
    "replay end other": put(SIG + ("EngineSpeed", "waveform"), {"kind": "recording", "file": "r.mf4",
                                                          "channel": "c", "end": "bounce"}),
    "faults not a list": put(("faults",), {"site": "recorder.start"}),
    "fault without site": put(("faults",), [{"after": 1}]),
    "fault with unknown key": put(("faults",), [{"site": "recorder.start", "when": 1}]),
    "fault at negative time": put(("faults",), [{"site": "device_offline", "at": -1}]),
}


@pytest.mark.parametrize("edit", BAD.values(), ids=BAD.keys())
def test_schema_and_loader_refuse_the_same_files(validator, edit):
    doc = changed(edit)
    with pytest.raises(ConfigError):
        config.parse(json.dumps(doc))
    assert list(validator.iter_errors(doc)), "the schema takes a file the loader refuses"


def test_null_parameter_is_refused_by_the_loader_too(validator):
    doc = changed(put(SIG + ("EngineSpeed", "waveform"), {"kind": "sine", "frequency": 1, "offset": None}))
    assert list(validator.iter_errors(doc))
    with pytest.raises(ConfigError):
        config.parse(json.dumps(doc))


def test_signals_may_leave_out_rate_and_waveform_only_beside_a_description(validator):
    signals = {"Speed": {"unit": "rpm"}}
    assert list(validator.iter_errors({"module": {"name": "M", "signals": signals}}))
    assert list(validator.iter_errors({"module": {"name": "M", "a2l": "m.a2l", "signals": signals}})) == []
