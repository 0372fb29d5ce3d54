"""Reading configuration files (".ocf").

A configuration file is a JSON document that declares one device module:
its calibration objects with their initial values and the measurement
signals it streams.  The format is described in the package README.  Any
fault is reported as :class:`ConfigError` naming the file and the place.
"""

import json
import math
import os
import re
from collections.abc import Iterator, Sequence
from dataclasses import dataclass
from typing import Any, NoReturn

import numpy as np

from . import description as _description
from . import drives
from . import faults as _faults
from .errors import ConfigError, PathNotFoundError
from .files import Missing, read_bounded
from .model import CalibrationSpec, FloatArray, Measurement, SignalSpec, Value, Waveform

FORMAT_VERSION = 1

CALIBRATION_KINDS = ("scalar", "curve", "map")

# kind -> (required parameters, optional parameters with defaults)
WAVEFORMS: dict[str, tuple[tuple[str, ...], dict[str, Any]]] = {
    "constant": (("value",), {}),
    "sine": (("frequency",), {"offset": 0.0, "amplitude": 1.0, "phase": 0.0}),
    "square": (("frequency",), {"low": 0.0, "high": 1.0, "duty": 0.5}),
    "ramp": (("slope",), {"start": 0.0, "min": None, "max": None}),
    "noise": ((), {"offset": 0.0, "amplitude": 1.0, "seed": 0}),
    "lookup": (("table", "x"), {"y": None}),
    "signal": (("name",), {}),
    "recording": (("file", "channel"), {"end": "hold"}),
}

# Parameters that are names or literals, never evaluated over time.
_LITERAL_PARAMS = {("noise", "seed"), ("lookup", "table"), ("signal", "name"),
                   ("recording", "file"), ("recording", "channel"), ("recording", "end")}
# A signal that names a measurement of the description may leave these out.
DEFAULT_RATE = 10.0

# Bounds that keep a hostile file from exhausting memory, the stack or the
# time of a recording.  Real configurations stay far below them.
MAX_FILE_BYTES = 8 << 20
MAX_NESTING = 64          # objects and lists inside each other, in the file
MAX_EVAL_DEPTH = 100      # waveforms inside each other, following signal references
MAX_EVAL_NODES = 10_000   # waveform nodes one signal evaluates, references expanded
MAX_INT_DIGITS = 400      # beyond any float; Python refuses 4300 digits on its own
MAX_SEED = 2**64 - 2      # the noise generator mixes seed + 1 as 64 bits


@dataclass(frozen=True)
class Config:
    path: str
    module_name: str
    module_description: str
    calibrations: dict[str, CalibrationSpec]
    signals: tuple[SignalSpec, ...]
    faults: tuple[_faults.FaultSpec, ...] = ()


def load(path: drives.StrPath, project: str | None = None) -> Config:
    """Read and check the configuration file ``path`` (drive paths allowed).

    Files it names are found in the folder ``project`` (default: the file's own).
    """
    host = drives.map_path(path)
    try:
        raw = read_bounded(host, str(path), MAX_FILE_BYTES,
                           f"larger than {MAX_FILE_BYTES >> 20} MiB; not a configuration file",
                           "a configuration file")
    except Missing:
        raise PathNotFoundError(
            f"configuration file {drives.describe(path)} not found") from None
    return parse(raw, str(path), project or os.path.dirname(os.path.abspath(host)))


def parse(raw: str | bytes, source: str = "<config>", project: str | None = None) -> Config:
    """Check a configuration given as bytes or text; ``source`` names it in errors.

    Files it names are found in the folder ``project`` (default: the current one).
    """
    fail = _Reporter(source)
    if isinstance(raw, bytes):
        try:
            raw = raw.decode("utf-8-sig")
        except UnicodeDecodeError as exc:
            fail(f"not UTF-8 text ({exc.reason} at byte {exc.start})")
    _check_nesting(fail, raw)
    try:
        doc = json.loads(raw, object_pairs_hook=_no_duplicates, parse_constant=_reject_constant,
                         parse_int=_bounded_int, parse_float=_finite_float)
    except json.JSONDecodeError as exc:
        fail(f"line {exc.lineno}, column {exc.colno}: {exc.msg}")
    except _DuplicateKey as exc:
        fail(f"duplicate key {exc.args[0]!r}")
    except _BadConstant as exc:
        fail(f"{exc.args[0]} is not valid JSON; use a number")
    except _BadNumber as exc:
        text, why = exc.args
        shown = text if len(text) <= 24 else f"{text[:12]}...{text[-6:]} ({len(text)} characters)"
        fail(f"{_place(raw, text)}: the number {shown} is {why}")

    _obj(fail, doc, "top level", required=("module",),
         optional=("ocf_version", "description", "faults"))
    version = doc.get("ocf_version", FORMAT_VERSION)
    if version != FORMAT_VERSION or isinstance(version, bool):
        fail(f"ocf_version {version!r} is not supported (this sim reads {FORMAT_VERSION})")

    module = doc["module"]
    _obj(fail, module, "module", required=("name",),
         optional=("description", "calibration", "signals", "a2l", "image", "a2l_module",
                   "strict"))
    name = _text(fail, module["name"], "module.name", empty=False)
    description = _text(fail, module.get("description", ""), "module.description")

    described = _description.from_config(fail, module, project or os.getcwd())
    # Declared here wins over the description.
    calibrations: dict[str, CalibrationSpec] = dict(described.calibrations)
    cal_section = module.get("calibration", {})
    _obj(fail, cal_section, "module.calibration")
    for cal_name, entry in cal_section.items():
        calibrations[cal_name] = _calibration(fail, cal_name, entry)

    signals: list[SignalSpec] = []
    sig_section = module.get("signals", {})
    _obj(fail, sig_section, "module.signals")
    for sig_name, entry in sig_section.items():
        signals.append(_signal(fail, sig_name, entry, calibrations, sig_section,
                               described.measurements.get(sig_name)))
    _check_cycles(fail, {s.name: s.waveform for s in signals})
    signals = _description.finish_signals(fail, signals, described, project or os.getcwd(),
                                          calibrations)

    faults = _faults.parse(fail, doc["faults"], calibrations) if "faults" in doc else ()
    return Config(source, name, description, calibrations, tuple(signals), faults)


class _Reporter:
    def __init__(self, source: str) -> None:
        self.source = source

    def __call__(self, message: str) -> NoReturn:
        raise ConfigError(f"{self.source}: {message}")


class _DuplicateKey(Exception):
    pass


class _BadNumber(Exception):
    pass


def _bounded_int(text: str) -> int:
    if len(text.lstrip("-")) > MAX_INT_DIGITS:
        raise _BadNumber(text, "too large for a number")
    return int(text)


def _finite_float(text: str) -> float:
    value = float(text)
    if not math.isfinite(value):
        raise _BadNumber(text, "too large for a number (it would be infinite)")
    return value


_TOKENS = re.compile(r'"(?:[^"\\]|\\.)*"|[\[\]{}]')


def _check_nesting(fail: _Reporter, text: str) -> None:
    """Refuse deep nesting before json and the checks below recurse into it."""
    depth = 0
    for token in _TOKENS.finditer(text):
        bracket = token.group()
        if bracket in "[{":
            depth += 1
            if depth > MAX_NESTING:
                fail(f"{_place(text, token.start())}: objects and lists nested more than "
                     f"{MAX_NESTING} deep")
        elif bracket in "]}":
            depth -= 1


def _place(text: str, where: int | str) -> str:
    """'line L, column C' of an offset, or of the first occurrence of a token."""
    at = where if isinstance(where, int) else max(text.find(where), 0)
    line = text.count("\n", 0, at) + 1
    column = at - text.rfind("\n", 0, at)
    return f"line {line}, column {column}"


class _BadConstant(Exception):
    pass


def _no_duplicates(pairs: list[tuple[str, Any]]) -> dict[str, Any]:
    out = {}
    for key, value in pairs:
        if key in out:
            raise _DuplicateKey(key)
        out[key] = value
    return out


def _reject_constant(name: str) -> NoReturn:
    raise _BadConstant(name)


def _obj(fail: _Reporter, value: object, where: str, required: Sequence[str] = (),
         optional: Sequence[str] | None = None) -> None:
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


def _kind(value: object) -> str:
    return {dict: "an object", list: "a list", str: "a text", bool: "true/false",
            type(None): "null"}.get(type(value), "a number")


def _text(fail: _Reporter, value: object, where: str, empty: bool = True) -> str:
    if not isinstance(value, str) or (not empty and not value.strip()):
        fail(f"{where} must be a{'' if empty else ' non-empty'} text, got {value!r}")
    return value


def _number(fail: _Reporter, value: object, where: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        fail(f"{where} must be a number, got {_short(value)}")
    try:
        return float(value)
    except OverflowError:
        fail(f"{where} is too large for a number ({len(str(value))} digits)")


def _short(value: object) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:50] + "..."


def _calibration(fail: _Reporter, name: str, entry: Any) -> CalibrationSpec:
    where = f"calibration {name!r}"
    if not name.strip():
        fail("calibration names must not be empty")
    _obj(fail, entry, where, required=("kind",))
    kind = entry["kind"]
    if not isinstance(kind, str) or kind not in CALIBRATION_KINDS:
        fail(f"{where}: kind must be one of {', '.join(CALIBRATION_KINDS)}, got {_short(kind)}")
    data_keys = {"scalar": ("value",), "curve": ("x", "values"), "map": ("x", "y", "values")}[kind]
    _obj(fail, entry, where, required=("kind",) + data_keys,
         optional=("unit", "description", "min", "max"))
    unit = _text(fail, entry.get("unit", ""), f"{where}.unit")
    description = _text(fail, entry.get("description", ""), f"{where}.description")
    lo = _number(fail, entry["min"], f"{where}.min") if "min" in entry else None
    hi = _number(fail, entry["max"], f"{where}.max") if "max" in entry else None
    if lo is not None and hi is not None and lo > hi:
        fail(f"{where}: min {lo} is greater than max {hi}")

    x: FloatArray | None = None
    y: FloatArray | None = None
    initial: Value
    if kind == "scalar":
        initial = _number(fail, entry["value"], f"{where}.value")
        values = np.array([initial])
    else:
        x = _axis(fail, entry["x"], f"{where}.x")
        shape: tuple[int, ...] = (len(x),)
        if kind == "map":
            y = _axis(fail, entry["y"], f"{where}.y")
            shape = (len(x), len(y))
        initial = _array(fail, entry["values"], shape, f"{where}.values")
        values = initial
    if lo is not None and values.min() < lo or hi is not None and values.max() > hi:
        fail(f"{where}: initial value lies outside [{lo}, {hi}]")
    return CalibrationSpec(name, kind, initial, unit, description, lo, hi, x, y)


def _array(fail: _Reporter, value: object, shape: tuple[int, ...], where: str) -> FloatArray:
    def numbers(v: object, depth: int) -> None:
        if depth == len(shape):
            _number(fail, v, where)
            return
        if not isinstance(v, list):
            fail(f"{where} must be {_shape_text(shape)}, got {_short(v)}")
        if len(v) != shape[depth]:
            what = "rows" if depth == 0 and len(shape) == 2 else "numbers"
            row = f" row {path[-1]}" if path else ""
            fail(f"{where}{row} must hold {shape[depth]} {what}, got {len(v)}: "
                 f"{_shape_text(shape)}")
        for index, item in enumerate(v):
            path.append(index)
            numbers(item, depth + 1)
            path.pop()

    path: list[int] = []

    numbers(value, 0)
    arr = np.array(value, dtype=float)
    if arr.shape != shape:
        fail(f"{where} must be {_shape_text(shape)}, got shape {arr.shape}")
    return arr


def _shape_text(shape: tuple[int, ...]) -> str:
    if len(shape) == 1:
        return f"a list of {shape[0]} numbers (one per x point)"
    return (f"a list of {shape[0]} rows (one per x point) of "
            f"{shape[1]} numbers (one per y point)")


def _axis(fail: _Reporter, value: object, where: str) -> FloatArray:
    if not isinstance(value, list) or len(value) < 2:
        fail(f"{where} must be a list of at least 2 numbers")
    arr = np.array([_number(fail, v, where) for v in value])
    if np.any(np.diff(arr) <= 0):
        fail(f"{where} must be strictly increasing, got {value}")
    return arr


def _signal(fail: _Reporter, name: str, entry: Any, calibrations: dict[str, CalibrationSpec],
            all_signals: dict[str, Any], measured: Measurement | None = None) -> SignalSpec:
    where = f"signal {name!r}"
    if not name.strip():
        fail("signal names must not be empty")
    if name == "time":
        fail("'time' is the recording's time channel and cannot name a signal")
    _obj(fail, entry, where, required=() if measured else ("rate", "waveform"),
         optional=("rate", "waveform", "unit", "description"))
    rate = _number(fail, entry.get("rate", DEFAULT_RATE), f"{where}.rate")
    if not (0 < rate <= 100_000):
        fail(f"{where}.rate must be a sample rate in Hz in (0, 100000], got {rate}")
    unit = _text(fail, entry.get("unit", measured.unit if measured else ""), f"{where}.unit")
    description = _text(fail, entry.get("description", measured.description if measured else ""),
                        f"{where}.description")
    default = {"kind": "constant", "value": measured.default if measured else 0.0}
    waveform = _waveform(fail, entry.get("waveform", default), f"{where}.waveform", calibrations,
                         all_signals)
    return SignalSpec(name, unit, rate, waveform, description)


def _waveform(fail: _Reporter, node: Any, where: str, calibrations: dict[str, CalibrationSpec],
              all_signals: dict[str, Any]) -> Waveform:
    _obj(fail, node, where, required=("kind",))
    kind = node["kind"]
    if not isinstance(kind, str) or kind not in WAVEFORMS:
        fail(f"{where}: kind must be one of {', '.join(WAVEFORMS)}, got {_short(kind)}")
    required, optional = WAVEFORMS[kind]
    _obj(fail, node, where, required=("kind",) + required, optional=tuple(optional))
    out: Waveform = {"kind": kind}
    for key in required + tuple(optional):
        value = node.get(key, optional.get(key))
        here = f"{where}.{key}"
        if (kind, key) in _LITERAL_PARAMS:
            out[key] = _literal(fail, kind, key, value, here, calibrations, all_signals)
        elif value is None and key in optional and optional[key] is None:
            out[key] = None  # absent by default (a map's y, a ramp's bounds); a number's null is refused
        else:
            out[key] = _param(fail, value, here, calibrations, all_signals)
    if kind == "lookup":
        is_map = calibrations[out["table"]].kind == "map"
        if is_map and out["y"] is None:
            fail(f"{where}: map {out['table']!r} needs both 'x' and 'y'")
        if not is_map and out["y"] is not None:
            fail(f"{where}: curve {out['table']!r} takes only 'x'")
    return out


def _literal(fail: _Reporter, kind: str, key: str, value: object, where: str,
             calibrations: dict[str, CalibrationSpec], all_signals: dict[str, Any]) -> object:
    if key == "seed":
        if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= MAX_SEED:
            fail(f"{where} must be a whole number >= 0 and <= {MAX_SEED}, got {_short(value)}")
        return value
    value = _text(fail, value, where, empty=False)
    if key == "table":
        if calibrations.get(value) is None or calibrations[value].kind not in ("curve", "map"):
            fail(f"{where}: {value!r} is not a curve or map of this module")
    elif kind == "recording":
        if key == "end" and value not in ("hold", "loop"):
            fail(f"{where} must be 'hold' or 'loop', got {value!r}")
    elif value not in all_signals:
        fail(f"{where}: no signal named {value!r}")
    return value


def _param(fail: _Reporter, value: object, where: str, calibrations: dict[str, CalibrationSpec],
           all_signals: dict[str, Any]) -> object:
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


def _check_cycles(fail: _Reporter, waveforms: dict[str, Waveform]) -> None:
    """Refuse loops of signal references, and evaluations too deep or too large.

    Iterative: a chain of references as long as the file allows must not
    exhaust the stack here.  The waveforms themselves are shallow, the file's
    nesting being bounded.
    """
    def local(node: Waveform, depth: int) -> tuple[int, int, list[tuple[int, str]]]:
        # (deepest level, node count, [(level, referenced signal), ...])
        deepest, count, refs = depth, 1, []
        if node["kind"] == "signal":
            refs.append((depth, node["name"]))
        for value in node.values():
            if isinstance(value, dict):
                d, c, r = local(value, depth + 1)
                deepest, count, refs = max(deepest, d), count + c, refs + r
        return deepest, count, refs

    parts = {name: local(node, 1) for name, node in waveforms.items()}
    cost: dict[str, tuple[int, int]] = {}  # signal -> (evaluation depth, nodes evaluated)
    for first in waveforms:
        if first in cost:
            continue
        trail, on_trail = [first], {first}
        pending: list[Iterator[tuple[int, str]]] = [iter(parts[first][2])]
        while trail:
            for _, ref in pending[-1]:
                if ref in on_trail:
                    fail("signals refer to each other in a loop: "
                         + " -> ".join(trail[trail.index(ref):] + [ref]))
                if ref not in cost:
                    trail.append(ref)
                    on_trail.add(ref)
                    pending.append(iter(parts[ref][2]))
                    break
            else:
                name = trail.pop()
                on_trail.discard(name)
                pending.pop()
                deepest, count, refs = parts[name]
                for level, ref in refs:
                    deepest = max(deepest, level + cost[ref][0])
                    count += cost[ref][1]
                if deepest > MAX_EVAL_DEPTH:
                    fail(f"signal {name!r}: its waveform nests {deepest} levels deep, following "
                         f"signal references (at most {MAX_EVAL_DEPTH})")
                if count > MAX_EVAL_NODES:
                    fail(f"signal {name!r}: its waveform has {count} parts, following signal "
                         f"references (at most {MAX_EVAL_NODES})")
                cost[name] = (deepest, count)
