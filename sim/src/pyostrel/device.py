"""The simulated device module: calibration memory and what it streams.

:class:`DeviceModule` is what a script holds; :class:`Device` behind it is
what the session, the handles and the recorder use, so that none of them
reaches into the script's object.
"""

import logging
import math
import numbers
from collections.abc import Mapping
from typing import TYPE_CHECKING, NamedTuple, cast

import numpy as np
import numpy.typing as npt

from .calibration_object import (AxisCalibrationObject, BlockCalibrationObject,
                                 Cube4CalibrationObject, Cube5CalibrationObject,
                                 CuboidCalibrationObject, CurveCalibrationObject,
                                 MapCalibrationObject, ScalarCalibrationObject)
from . import description, drives
from .errors import (CalibrationTypeError, CalibrationValueError, ConfigError,
                     DeviceOfflineError, StateError, UnknownCalibrationError)

if TYPE_CHECKING:
    from .config import Config
    from .drives import StrPath
    from .model import CalibrationSpec, FloatArray, Value
    from .operations import Session

log = logging.getLogger("pyostrel")

# The handle get_calibration_object returns; which one depends on the object's kind.
CalibrationHandle = (ScalarCalibrationObject | CurveCalibrationObject | MapCalibrationObject
                     | CuboidCalibrationObject | Cube4CalibrationObject | Cube5CalibrationObject
                     | BlockCalibrationObject | AxisCalibrationObject)

_HANDLES: dict[str, type[CalibrationHandle]] = {"scalar": ScalarCalibrationObject,
                                                "curve": CurveCalibrationObject,
                                                "map": MapCalibrationObject,
                                                "cuboid": CuboidCalibrationObject,
                                                "cube_4": Cube4CalibrationObject,
                                                "cube_5": Cube5CalibrationObject,
                                                "array": BlockCalibrationObject,
                                                "axis": AxisCalibrationObject,
                                                # read through value, as scalars are
                                                "ascii": ScalarCalibrationObject}


class Snapshot(dict[str, "Value"]):
    """Calibration values at one moment, with the axes of curves and maps."""

    def __init__(self, values: Mapping[str, "Value"], specs: Mapping[str, "CalibrationSpec"]) -> None:
        super().__init__(values)
        self._specs = specs

    def __missing__(self, name: str) -> "Value":
        return self._specs[name].initial  # never written: what it started with

    def axes(self, name: str) -> tuple["FloatArray", ...]:
        spec = self._specs[name]
        assert spec.x is not None  # asked of objects with axes only
        own = ((spec.x,) if spec.y is None else (spec.x, spec.y)) + spec.further_axes
        if not spec.shared_axes:
            return own
        return tuple(points if ref is None else cast("FloatArray", self[ref])
                     for points, ref in zip(own, spec.shared_axes))


class ObjectInfo(NamedTuple):
    """One entry of a device module's listing (a sim-only helper, for tools and tests)."""

    name: str
    kind: str  # "scalar", "curve", "map", "array"; "measurement" for a signal
    unit: str
    shape: tuple[int, ...]  # () for scalars and measurements
    rate: float | None = None  # samples per second, for measurements


class DeviceModule:
    """The device described by one loaded configuration file."""

    def __init__(self, device: "Device") -> None:
        self._device = device

    @property
    def name(self) -> str:
        return self._device.name

    @property
    def online(self) -> bool:
        return self._device.online

    def switch_ecu_on_offline(self, online: bool | np.bool_ = True) -> None:
        """Bring the device online (``online=True``) or take it offline."""
        self._device.switch(online)

    def get_calibration_object(self, name: str) -> CalibrationHandle:
        """A new handle on the calibration object ``name``."""
        return self._device.handle(name)

    def list_calibration_objects(self) -> list[ObjectInfo]:
        """The calibration objects it serves, by name (sim only; the real tool has no such call)."""
        listed = []
        for spec in sorted(self._device.config.calibrations.values(), key=lambda spec: spec.name):
            try:
                listed.append(ObjectInfo(spec.name, spec.kind, spec.unit, spec.shape))
            except ConfigError:
                continue  # a description's object left out on its first read, which logged why
        return listed

    def list_measurements(self) -> list[ObjectInfo]:
        """The signals it streams, which the recorder records, in the file's order (sim only)."""
        return [ObjectInfo(signal.name, "measurement", signal.unit, (), signal.rate)
                for signal in self._device.config.signals]

    def write_image(self, path: "StrPath") -> None:
        """Write the calibration data as they are now to an image file: the description's
        image with each object's current value; Intel HEX or S-record by the suffix."""
        self._device.write_image(path)

    def __repr__(self) -> str:
        state = "online" if self._device.online else "offline"
        return f"<DeviceModule {self.name!r} {state}>"


class Device:
    """One loaded device module's state: values, online state, the journal of writes."""

    def __init__(self, session: "Session", config: "Config") -> None:
        self.session = session
        self.config = config
        # Filled on first use: a description's objects decode their initial
        # values from the image only when asked for.
        self.values: dict[str, Value] = _Values(config.calibrations)
        self.online = False
        self.replaced = False
        # Why it dropped out, while a fault keeps it offline.
        self.dropped = ""
        # While a recording runs: [(time, name, value), ...] of every write.
        self.journal: list[tuple[float, str, Value]] | None = None
        self.front = DeviceModule(self)

    @property
    def name(self) -> str:
        return self.config.module_name

    def switch(self, online: object) -> None:
        self.check_usable(need_online=False, site="switch_ecu_on_offline")
        if not isinstance(online, (bool, np.bool_)):
            raise TypeError(f"online must be True or False, not {online!r}")
        if not online and self.session.acquiring:
            raise StateError(
                f"device module {self.name!r} cannot go offline while data "
                "acquisition runs; stop it first")
        if self.online != bool(online):
            log.info("device module %r %s", self.name, "online" if online else "offline")
        self.online = bool(online)
        if online and self.dropped:
            self.dropped = ""
            self.session.device_back()

    def handle(self, name: str) -> CalibrationHandle:
        self.check_usable(site="get_calibration_object")
        spec = self.spec(name)
        return _HANDLES[spec.kind](self, name)

    def spec(self, name: str) -> "CalibrationSpec":
        if not isinstance(name, str):
            raise TypeError(f"calibration object names are text, not {type(name).__name__}")
        try:
            return self.config.calibrations[name]
        except KeyError:
            raise UnknownCalibrationError(
                f"device module {self.name!r} has no calibration object "
                f"named {name!r}") from None

    def check_usable(self, need_online: bool = True, site: str = "") -> None:
        if site:
            self.session.enter(site)
        else:
            self.session.check_alive()
        if self.replaced:
            raise StateError(
                f"device module {self.name!r} was replaced by loading another "
                "configuration file; fetch the module again")
        if need_online and self.dropped:
            raise DeviceOfflineError(
                f"device module {self.name!r} went offline ({self.dropped}); call "
                "switch_ecu_on_offline(online=True) to bring it back")
        if need_online and not self.online:
            raise DeviceOfflineError(
                f"device module {self.name!r} is offline; call "
                "switch_ecu_on_offline(online=True) first")

    def read(self, name: str) -> "Value":
        self.check_usable(site=f"read:{name}")
        return self.values[name]

    def write_image(self, path: "StrPath") -> None:
        self.check_usable(need_online=False, site="write_image")
        host, shown = drives.map_path(path), drives.describe(path)
        count = description.write_image(self.config.calibrations, self.values, host, shown)
        log.info("calibration image written: %s (%d object%s changed)", shown, count,
                 "" if count == 1 else "s")

    def axes(self, name: str) -> tuple["FloatArray", ...]:
        self.check_usable(site=f"read:{name}")
        self.spec(name)
        return self.snapshot().axes(name)

    def write(self, name: str, new: object) -> None:
        self.check_usable(site=f"write:{name}")
        spec = self.spec(name)
        value: Value = (_scalar(spec, new) if spec.kind == "scalar" else
                        _text(spec, new) if spec.kind == "ascii" else _array(spec, new))
        old, self.values[name] = self.values[name], value
        if log.isEnabledFor(logging.INFO):
            unit = f" {spec.unit}" if spec.unit else ""
            log.info("calibration write: %s = %s%s (was %s%s)",
                     name, _shown(value), unit, _shown(old), unit)
        if self.journal is not None:
            self.journal.append((self.session.clock.monotonic(), name, value))

    def drop(self, reason: str) -> None:
        self.online = False
        self.dropped = reason
        log.warning("device module %r went offline (%s)", self.name, reason)

    def begin_journal(self) -> Snapshot:
        self.journal = []
        return self.snapshot()

    def end_journal(self) -> list[tuple[float, str, "Value"]]:
        journal, self.journal = self.journal or [], None
        return journal

    def snapshot(self, values: Mapping[str, "Value"] | None = None) -> Snapshot:
        return Snapshot(self.values if values is None else values, self.config.calibrations)


class _Values(dict[str, "Value"]):
    def __init__(self, specs: Mapping[str, "CalibrationSpec"]) -> None:
        super().__init__()
        self._specs = specs

    def __missing__(self, name: str) -> "Value":
        initial = self._specs[name].initial
        value = initial.copy() if isinstance(initial, np.ndarray) else initial
        self[name] = value
        return value


def _shown(value: "Value") -> str:
    if isinstance(value, float):
        return f"{value:g}"
    if isinstance(value, str):
        return repr(value)
    return np.array2string(value, separator=", ", threshold=24, edgeitems=3,
                           formatter={"float_kind": "{:g}".format})


def _scalar(spec: "CalibrationSpec", new: object) -> float:
    if isinstance(new, (bool, np.bool_)) or not isinstance(new, numbers.Real):
        raise CalibrationTypeError(
            f"scalar {spec.name!r} takes a number, got {type(new).__name__} {new!r}")
    value = float(new)
    return float(_checked(spec, np.array([value]), repr(value))[0])


def _text(spec: "CalibrationSpec", new: object) -> str:
    if not isinstance(new, str):
        raise CalibrationTypeError(
            f"text {spec.name!r} takes a str, got {type(new).__name__} {new!r}")
    assert spec.text_room is not None  # every text has its room
    room, encoding = spec.text_room
    try:
        size = len(new.encode(encoding))
    except UnicodeEncodeError as exc:
        raise CalibrationValueError(
            f"text {spec.name!r} is held as {encoding}, which cannot hold {new[exc.start]!r}") from None
    if "\0" in new or size > room:
        raise CalibrationValueError(
            f"text {spec.name!r} holds at most {room} bytes without NUL, got {size} ({new!r})")
    return new


def _array(spec: "CalibrationSpec", new: object) -> "FloatArray":
    kind = spec.kind  # "curve" or "map"
    try:
        arr = np.asarray(new)
    except ValueError as exc:  # ragged nested lists
        raise CalibrationValueError(f"{kind} {spec.name!r}: {exc}") from None
    if arr.dtype.kind not in "iuf":
        raise CalibrationTypeError(
            f"{kind} {spec.name!r} takes an array of numbers, got dtype {arr.dtype}")
    if arr.shape != spec.shape:
        raise CalibrationValueError(
            f"{kind} {spec.name!r} takes an array of shape {spec.shape}, got {arr.shape}")
    arr = arr.astype(float)  # always a copy: the caller's array stays theirs
    return _checked(spec, arr, "the array")


def _checked(spec: "CalibrationSpec", arr: "npt.NDArray[np.float64]",
             what: str) -> "npt.NDArray[np.float64]":
    """The values to store: within the limits, on the device's raw steps."""
    if not np.all(np.isfinite(arr)):
        raise CalibrationValueError(f"{spec.name!r} takes finite numbers only, got {what}")
    lo = -math.inf if spec.minimum is None else spec.minimum
    hi = math.inf if spec.maximum is None else spec.maximum
    unit = f" {spec.unit}" if spec.unit else ""
    if arr.size and (arr.min() < lo or arr.max() > hi):
        raise CalibrationValueError(
            f"{what} for {spec.name!r} lies outside its limits "
            f"[{spec.minimum}, {spec.maximum}]{unit}")
    if spec.quantize is not None:
        arr = spec.quantize(arr)
    if spec.limits is not None and arr.size:
        low, high = spec.limits
        if arr.min() < low or arr.max() > high:
            log.warning("calibration write: %s for %r lies outside its limits [%g, %g]%s, "
                        "inside its extended limits [%g, %g]: taken", what, spec.name, low,
                        high, unit, lo, hi)
    refused = spec.check(arr) if spec.check is not None else None
    if refused:
        raise CalibrationValueError(refused)
    return arr
