"""A device module served from its ASAM MCD-2 MC description and calibration image.

The ``.ocf`` names both (``"module": {"a2l": ..., "image": ...}``); this
joins what the A2L readers (``a2l*.py``) make of them to the configuration.  An
object whose start lies outside the image is refused when the configuration
loads, one whose record runs past the end of its segment when it is first
read.
"""

from __future__ import annotations

import dataclasses
import logging
import os
from collections.abc import Callable
from typing import NoReturn, TypeVar

from collections.abc import Mapping

import numpy as np

from . import a2l_encode, a2l_interpret, image_writer, replay
from . import image as _image
from .a2l_decode import DescribedSpec
from .errors import ConfigError
from .model import CalibrationSpec, Described, SignalSpec, Value

log = logging.getLogger("pyostrel")
SignalSpecT = TypeVar("SignalSpecT", bound=SignalSpec)


_EMPTY = Described({}, {}, "", {}, {})


def from_config(fail: Callable[[str], NoReturn], module: dict[str, object], project: str) -> Described:
    """The description and image a configuration's module names (nothing without "a2l").

    Files are named in messages relative to the folder ``project``.
    """
    strict = module.get("strict", False)
    if not isinstance(strict, bool):
        fail(f"module.strict must be true or false, got {strict!r}")
    if "a2l" not in module:
        if "image" in module:
            fail("module.image needs module.a2l, the description that says what the image holds")
        if "a2l_module" in module:
            fail("module.a2l_module needs module.a2l, the description that holds it")
        return _EMPTY
    names = {}
    for key in ("a2l", "image", "a2l_module"):
        if key in module:
            value = module[key]
            if not isinstance(value, str) or not value.strip():
                fail(f"module.{key} must be a non-empty text " + (
                    "(the name of a MODULE of the description)" if key == "a2l_module"
                    else "(a file in the project folder)"))
            names[key] = value
    paths = {}
    for key, written in names.items():
        if key == "a2l_module":
            continue
        try:
            paths[key] = replay.project_file(project, written)
        except ConfigError as exc:
            fail(f"module.{key}: {exc}")

    root = os.path.realpath(project)

    def shown(path: str) -> str:
        return os.path.relpath(path, root)  # inside the project: project_file saw to it

    def resolve(written: str, including: str) -> tuple[str, str]:
        path = replay.project_file(project, written, os.path.dirname(including))
        return path, shown(path)

    for key, path in paths.items():
        if not os.path.exists(path):
            fail(f"module.{key}: {shown(path)}: not found")
        if os.path.isdir(path):
            fail(f"module.{key}: {shown(path)}: is a folder, not a file")
    try:
        image = _image.load(paths["image"], shown(paths["image"])) if "image" in paths else None
    except ConfigError as exc:
        fail(f"module.image: {exc}")
    name = shown(paths["a2l"])
    described = a2l_interpret.load(paths["a2l"], name, resolve, image, strict,
                                   names.get("a2l_module"))
    log.info("description %s: %d calibration objects, %d measurements%s", name,
             len(described.calibrations), len(described.measurements),
             f", values from {shown(paths['image'])}" if image else ", no image (default values)")
    return described


def write_image(calibrations: Mapping[str, CalibrationSpec], values: Mapping[str, Value],
                path: str, shown: str) -> int:
    """Write the image the description's objects were read from, with ``values`` of those
    that differ from it, to the host ``path``; returns how many objects were written."""
    image = None
    changes: list[tuple[int, bytes]] = []
    written = 0
    for name, spec in calibrations.items():
        if image is not None and name not in values:
            continue  # never used: the image holds it as it is
        try:  # an object read on first use is read now
            spec = spec.read()
        except ConfigError:
            continue  # faulty or left out: never served, so never changed
        if not isinstance(spec, DescribedSpec):
            continue  # an object of the .ocf: in no image
        record = spec.record
        image = image or record.memory.image
        value = values.get(name)
        if value is None or _same(value, spec.initial):
            continue
        changes += a2l_encode.patches(record, value)
        written += 1
    if image is None:
        raise ConfigError(f"cannot write the image {shown}: the configuration names no "
                          "description with an image (module.a2l and module.image)")
    image_writer.save(image_writer.patched(image.segments(), changes), path, shown)
    return written


def _same(value: Value, initial: Value) -> bool:
    if isinstance(value, np.ndarray) and isinstance(initial, np.ndarray):
        return bool(np.array_equal(value, initial))
    return bool(value == initial)


def finish_signals(fail: Callable[[str], NoReturn], signals: list[SignalSpecT],
                   described: Described, project: str,
                   calibrations: dict[str, CalibrationSpec]) -> list[SignalSpecT]:
    """Load the recordings that waveforms replay; hold measurements to what they can show.

    The calibration objects a waveform follows are decoded now: a fault in
    the image then shows when the configuration loads, not when a
    recording that depends on it is being written.
    """
    cache: dict[str, object] = {}
    out = []
    try:
        for sig in signals:
            for node in _nodes(sig.waveform):
                for key, value in node.items():
                    spec = calibrations.get(value) if isinstance(value, str) and key not in (
                        "kind", "name", "file", "channel", "end") else None
                    if spec is not None:
                        try:
                            spec.initial
                        except ConfigError as exc:
                            fail(f"signal {sig.name!r}.waveform: {exc}")
                if node["kind"] == "recording":
                    try:
                        written = str(node["file"])
                        path = replay.project_file(project, written)
                        node["data"] = replay.load_channel(path, written, str(node["channel"]),
                                                           node["end"] == "loop", cache)
                    except ConfigError as exc:
                        fail(f"signal {sig.name!r}.waveform: {exc}")
            measured = described.measurements.get(sig.name)
            if measured is not None:
                show = replay.representable(measured.data_type, measured.conversion.affine,
                                            measured.lower, measured.upper)
                sig = dataclasses.replace(sig, waveform={"kind": "measurement", "source": sig.waveform,
                                                         "show": show})
            out.append(sig)
    finally:
        replay.close_all(cache)
    return out


def _nodes(node: dict[str, object]) -> list[dict[str, object]]:
    found = [node]
    for value in node.values():
        if isinstance(value, dict):
            found.extend(_nodes(value))
    return found
