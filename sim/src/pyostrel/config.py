"""Reading configuration files (".ocf").

A configuration file is a JSON document that declares one device module:
its calibration objects with their initial values and the measurement
signals it streams.  The format is described in the package README.  Any
fault is reported as :class:`ConfigError` naming the file and the place.
"""

import json
import math
from dataclasses import dataclass, field
from typing import Optional

import numpy as np

from . import drives
from .errors import ConfigError, PathNotFoundError

FORMAT_VERSION = 1

CALIBRATION_KINDS = ("scalar", "curve", "map")

# kind -> (required parameters, optional parameters with defaults)
WAVEFORMS = {
    "constant": (("value",), {}),
    "sine": (("frequency",), {"offset": 0.0, "amplitude": 1.0, "phase": 0.0}),
    "square": (("frequency",), {"low": 0.0, "high": 1.0, "duty": 0.5}),
    "ramp": (("slope",), {"start": 0.0, "min": None, "max": None}),
    "noise": ((), {"offset": 0.0, "amplitude": 1.0, "seed": 0}),
    "lookup": (("table", "x"), {"y": None}),
    "signal": (("name",), {}),
}

# Parameters that are names or literals, never evaluated over time.
_LITERAL_PARAMS = {("noise", "seed"), ("lookup", "table"), ("signal", "name")}


@dataclass(frozen=True)
class CalibrationSpec:
    name: str
    kind: str
    initial: object  # float for scalars, float ndarray for curves and maps
    unit: str = ""
    description: str = ""
    minimum: Optional[float] = None
    maximum: Optional[float] = None
    x: Optional[np.ndarray] = field(default=None, compare=False)
    y: Optional[np.ndarray] = field(default=None, compare=False)

    @property
    def shape(self):
        return () if self.kind == "scalar" else self.initial.shape


@dataclass(frozen=True)
class SignalSpec:
    name: str
    unit: str
    rate: float
    waveform: dict
    description: str = ""


@dataclass(frozen=True)
class Config:
    path: str
    module_name: str
    module_description: str
    calibrations: dict
    signals: tuple


def load(path):
    """Read and check the configuration file ``path`` (drive paths allowed)."""
    host = drives.map_path(path)
    try:
        with open(host, "rb") as fh:
            raw = fh.read()
    except FileNotFoundError:
        raise PathNotFoundError(
            f"configuration file {drives.describe(path)} not found") from None
    except IsADirectoryError:
        raise ConfigError(f"{path}: is a folder, not a configuration file") from None
    return parse(raw, str(path))


def parse(raw, source="<config>"):
    """Check a configuration given as bytes or text; ``source`` names it in errors."""
    fail = _Reporter(source)
    if isinstance(raw, bytes):
        try:
            raw = raw.decode("utf-8-sig")
        except UnicodeDecodeError as exc:
            fail(f"not UTF-8 text ({exc.reason} at byte {exc.start})")
    try:
        doc = json.loads(raw, object_pairs_hook=_no_duplicates,
                         parse_constant=_reject_constant)
    except json.JSONDecodeError as exc:
        fail(f"line {exc.lineno}, column {exc.colno}: {exc.msg}")
    except _DuplicateKey as exc:
        fail(f"duplicate key {exc.args[0]!r}")
    except _BadConstant as exc:
        fail(f"{exc.args[0]} is not valid JSON; use a number")

    _obj(fail, doc, "top level", required=("module",), optional=("ocf_version", "description"))
    version = doc.get("ocf_version", FORMAT_VERSION)
    if version != FORMAT_VERSION or isinstance(version, bool):
        fail(f"ocf_version {version!r} is not supported (this sim reads {FORMAT_VERSION})")

    module = doc["module"]
    _obj(fail, module, "module", required=("name",),
         optional=("description", "calibration", "signals"))
    name = _text(fail, module["name"], "module.name", empty=False)
    description = _text(fail, module.get("description", ""), "module.description")

    calibrations = {}
    cal_section = module.get("calibration", {})
    _obj(fail, cal_section, "module.calibration")
    for cal_name, entry in cal_section.items():
        calibrations[cal_name] = _calibration(fail, cal_name, entry)

    signals = []
    sig_section = module.get("signals", {})
    _obj(fail, sig_section, "module.signals")
    for sig_name, entry in sig_section.items():
        signals.append(_signal(fail, sig_name, entry, calibrations, sig_section))
    _check_cycles(fail, {s.name: s.waveform for s in signals})

    return Config(source, name, description, calibrations, tuple(signals))


class _Reporter:
    def __init__(self, source):
        self.source = source

    def __call__(self, message):
        raise ConfigError(f"{self.source}: {message}")


class _DuplicateKey(Exception):
    pass


class _BadConstant(Exception):
    pass


def _no_duplicates(pairs):
    out = {}
    for key, value in pairs:
        if key in out:
            raise _DuplicateKey(key)
        out[key] = value
    return out


def _reject_constant(name):
    raise _BadConstant(name)


def _obj(fail, value, where, required=(), optional=None):
    if not isinstance(value, dict):
        fail(f"{where} must be an object, got {_kind(value)}")
    for key in required:
        if key not in value:
            fail(f"{where} lacks the key {key!r}")
    if optional is not None:
        allowed = set(required) | set(optional)
        for key in value:
            if key not in allowed:
                fail(f"{where} has an unknown key {key!r} "
                     f"(allowed: {', '.join(sorted(allowed))})")


def _kind(value):
    return {dict: "an object", list: "a list", str: "a text", bool: "true/false",
            type(None): "null"}.get(type(value), "a number")


def _text(fail, value, where, empty=True):
    if not isinstance(value, str) or (not empty and not value.strip()):
        fail(f"{where} must be a{'' if empty else ' non-empty'} text, got {value!r}")
    return value


def _number(fail, value, where):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        fail(f"{where} must be a number, got {value!r}")
    return float(value)


def _calibration(fail, name, entry):
    where = f"calibration {name!r}"
    if not name.strip():
        fail("calibration names must not be empty")
    _obj(fail, entry, where, required=("kind",))
    kind = entry["kind"]
    if kind not in CALIBRATION_KINDS:
        fail(f"{where}: kind must be one of {', '.join(CALIBRATION_KINDS)}, got {kind!r}")
    data_keys = {"scalar": ("value",), "curve": ("x", "values"), "map": ("x", "y", "values")}[kind]
    _obj(fail, entry, where, required=("kind",) + data_keys,
         optional=("unit", "description", "min", "max"))
    unit = _text(fail, entry.get("unit", ""), f"{where}.unit")
    description = _text(fail, entry.get("description", ""), f"{where}.description")
    lo = _number(fail, entry["min"], f"{where}.min") if "min" in entry else None
    hi = _number(fail, entry["max"], f"{where}.max") if "max" in entry else None
    if lo is not None and hi is not None and lo > hi:
        fail(f"{where}: min {lo} is greater than max {hi}")

    x = y = None
    if kind == "scalar":
        initial = _number(fail, entry["value"], f"{where}.value")
        values = np.array([initial])
    else:
        x = _axis(fail, entry["x"], f"{where}.x")
        shape = (len(x),)
        if kind == "map":
            y = _axis(fail, entry["y"], f"{where}.y")
            shape = (len(x), len(y))
        initial = _array(fail, entry["values"], shape, f"{where}.values")
        values = initial
    if lo is not None and values.min() < lo or hi is not None and values.max() > hi:
        fail(f"{where}: initial value lies outside [{lo}, {hi}]")
    return CalibrationSpec(name, kind, initial, unit, description, lo, hi, x, y)


def _array(fail, value, shape, where):
    def numbers(v, depth):
        if depth == len(shape):
            _number(fail, v, where)
            return
        if not isinstance(v, list):
            fail(f"{where} must be {_shape_text(shape)}, got {v!r}")
        for item in v:
            numbers(item, depth + 1)

    numbers(value, 0)
    arr = np.array(value, dtype=float)
    if arr.shape != shape:
        fail(f"{where} must be {_shape_text(shape)}, got shape {arr.shape}")
    return arr


def _shape_text(shape):
    if len(shape) == 1:
        return f"a list of {shape[0]} numbers (one per x point)"
    return (f"a list of {shape[0]} rows (one per x point) of "
            f"{shape[1]} numbers (one per y point)")


def _axis(fail, value, where):
    if not isinstance(value, list) or len(value) < 2:
        fail(f"{where} must be a list of at least 2 numbers")
    arr = np.array([_number(fail, v, where) for v in value])
    if np.any(np.diff(arr) <= 0):
        fail(f"{where} must be strictly increasing, got {value}")
    return arr


def _signal(fail, name, entry, calibrations, all_signals):
    where = f"signal {name!r}"
    if not name.strip():
        fail("signal names must not be empty")
    if name == "time":
        fail("'time' is the recording's time channel and cannot name a signal")
    _obj(fail, entry, where, required=("rate", "waveform"), optional=("unit", "description"))
    rate = _number(fail, entry["rate"], f"{where}.rate")
    if not (0 < rate <= 100_000):
        fail(f"{where}.rate must be a sample rate in Hz in (0, 100000], got {rate}")
    unit = _text(fail, entry.get("unit", ""), f"{where}.unit")
    description = _text(fail, entry.get("description", ""), f"{where}.description")
    waveform = _waveform(fail, entry["waveform"], f"{where}.waveform", calibrations, all_signals)
    return SignalSpec(name, unit, rate, waveform, description)


def _waveform(fail, node, where, calibrations, all_signals):
    _obj(fail, node, where, required=("kind",))
    kind = node["kind"]
    if kind not in WAVEFORMS:
        fail(f"{where}: kind must be one of {', '.join(WAVEFORMS)}, got {kind!r}")
    required, optional = WAVEFORMS[kind]
    _obj(fail, node, where, required=("kind",) + required, optional=tuple(optional))
    out = {"kind": kind}
    for key in required + tuple(optional):
        value = node.get(key, optional.get(key))
        here = f"{where}.{key}"
        if (kind, key) in _LITERAL_PARAMS:
            out[key] = _literal(fail, kind, key, value, here, calibrations, all_signals)
        elif value is None and key in optional:
            out[key] = None
        else:
            out[key] = _param(fail, value, here, calibrations, all_signals)
    if kind == "lookup":
        is_map = calibrations[out["table"]].kind == "map"
        if is_map and out["y"] is None:
            fail(f"{where}: map {out['table']!r} needs both 'x' and 'y'")
        if not is_map and out["y"] is not None:
            fail(f"{where}: curve {out['table']!r} takes only 'x'")
    return out


def _literal(fail, kind, key, value, where, calibrations, all_signals):
    if key == "seed":
        if isinstance(value, bool) or not isinstance(value, int) or value < 0:
            fail(f"{where} must be a whole number >= 0, got {value!r}")
        return value
    _text(fail, value, where, empty=False)
    if key == "table":
        if calibrations.get(value) is None or calibrations[value].kind == "scalar":
            fail(f"{where}: {value!r} is not a curve or map of this module")
    elif value not in all_signals:
        fail(f"{where}: no signal named {value!r}")
    return value


def _param(fail, value, where, calibrations, all_signals):
    if isinstance(value, dict):
        return _waveform(fail, value, where, calibrations, all_signals)
    if isinstance(value, str):
        spec = calibrations.get(value)
        if spec is None or spec.kind != "scalar":
            fail(f"{where}: {value!r} is not a scalar calibration object")
        return value
    number = _number(fail, value, where)
    if not math.isfinite(number):
        fail(f"{where} must be finite")
    return number


def _check_cycles(fail, waveforms):
    def refs(node):
        if not isinstance(node, dict):
            return
        if node["kind"] == "signal":
            yield node["name"]
        for value in node.values():
            yield from refs(value)

    state = {}

    def visit(name, trail):
        if state.get(name) == "done":
            return
        if state.get(name) == "busy":
            fail("signals refer to each other in a loop: " + " -> ".join(trail + [name]))
        state[name] = "busy"
        for ref in refs(waveforms[name]):
            visit(ref, trail + [name])
        state[name] = "done"

    for name in waveforms:
        visit(name, [])
