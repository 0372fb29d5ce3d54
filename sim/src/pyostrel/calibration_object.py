"""Handles on the calibration objects of a device module.

A handle holds no value of its own: reading asks the device, assigning
writes to the device at once.  Scalars keep their value in ``value``; curves
(1-D) and maps (2-D) in ``values``, a numpy array.  A rejected write raises
and leaves the device's value as it was.
"""

from typing import TYPE_CHECKING, Any, Generic, NoReturn, Protocol, cast

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from typing_extensions import TypeVar

    from .model import CalibrationSpec, FloatArray, Value
else:
    from typing import TypeVar


class Memory(Protocol):
    """What a handle asks of the device behind it."""

    def spec(self, name: str) -> "CalibrationSpec": ...
    def read(self, name: str) -> "Value": ...
    def write(self, name: str, new: object) -> None: ...
    def axes(self, name: str) -> "tuple[FloatArray, ...]": ...

# What a scalar's value may be set to (a bool is refused when run).
RealNumber = float | np.floating[Any] | np.integer[Any]


class CalibrationObject:
    """Common part of all calibration object handles."""

    __slots__ = ("_device", "_name")

    def __init__(self, device: Memory, name: str) -> None:
        self._device = device
        self._name = name

    @property
    def name(self) -> str:
        return self._name

    @property
    def unit(self) -> str:
        return self._device.spec(self._name).unit

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {self._name!r}>"


def _wrong_attribute(right: str, wrong: str) -> property:
    def refuse(self: CalibrationObject, *_: object) -> NoReturn:
        raise AttributeError(
            f"{type(self).__name__} {self._name!r} keeps its value in "
            f"{right!r}, not {wrong!r}")
    return property(refuse, refuse)


# A scalar's value: a float, or a str for a text (a description's ASCII).
if TYPE_CHECKING:
    ScalarValueT = TypeVar("ScalarValueT", float, str, default=float)
else:  # a default is for type checkers; typing's TypeVar takes none before 3.13
    ScalarValueT = TypeVar("ScalarValueT", float, str)


class ScalarCalibrationObject(CalibrationObject, Generic[ScalarValueT]):
    """A single number, read and written in ``value`` as a float.

    A text (a description's ASCII characteristic) is one too, so that it
    reads as a scalar: its ``value`` is a str (``ScalarCalibrationObject[str]``),
    written back within its room in memory.
    """

    __slots__ = ()

    @property
    def value(self) -> ScalarValueT:
        value = self._device.read(self._name)
        return cast(ScalarValueT, value if isinstance(value, str) else float(cast(float, value)))

    @value.setter
    def value(self, new: ScalarValueT | RealNumber) -> None:
        self._device.write(self._name, new)

    # Not declared to type checkers, so that they report the mistake too.
    if not TYPE_CHECKING:
        values = _wrong_attribute("value", "values")


class ArrayCalibrationObject(CalibrationObject):
    """A table of numbers; ``values`` is a read-only copy, assign a whole array to write."""

    __slots__ = ()

    @property
    def values(self) -> "FloatArray":
        current = cast("FloatArray", self._device.read(self._name)).copy()
        # In-place edits would silently not reach the device; make them fail.
        current.flags.writeable = False
        return current

    @values.setter
    def values(self, new: npt.ArrayLike) -> None:
        self._device.write(self._name, new)

    if not TYPE_CHECKING:
        value = _wrong_attribute("values", "value")


def _read_only(array: "FloatArray") -> "FloatArray":
    out = array.copy()
    out.flags.writeable = False
    return out


class CurveCalibrationObject(ArrayCalibrationObject):
    """A 1-D characteristic: one value per point of its x axis."""

    __slots__ = ()

    @property
    def axes(self) -> "tuple[FloatArray]":
        """The x axis points now (a shared axis's current points), read-only."""
        (x,) = self._device.axes(self._name)
        return (_read_only(x),)


class MapCalibrationObject(ArrayCalibrationObject):
    """A 2-D characteristic: one value per (x, y) point, rows along x."""

    __slots__ = ()

    @property
    def axes(self) -> "tuple[FloatArray, FloatArray]":
        """The x and y axis points now (a shared axis's current points), read-only."""
        x, y = self._device.axes(self._name)
        return _read_only(x), _read_only(y)


class CuboidCalibrationObject(ArrayCalibrationObject):
    """A 3-D characteristic (CUBOID): one value per (x, y, z) point."""

    __slots__ = ()

    @property
    def axes(self) -> "tuple[FloatArray, FloatArray, FloatArray]":
        """The x, y and z axis points now, read-only."""
        x, y, z = self._device.axes(self._name)
        return _read_only(x), _read_only(y), _read_only(z)


class Cube4CalibrationObject(ArrayCalibrationObject):
    """A 4-D characteristic (CUBE_4): one value per (x, y, z, 4th) point."""

    __slots__ = ()

    @property
    def axes(self) -> "tuple[FloatArray, FloatArray, FloatArray, FloatArray]":
        """The points of its four axes now, read-only."""
        x, y, z, a4 = self._device.axes(self._name)
        return _read_only(x), _read_only(y), _read_only(z), _read_only(a4)


class Cube5CalibrationObject(ArrayCalibrationObject):
    """A 5-D characteristic (CUBE_5): one value per (x, y, z, 4th, 5th) point."""

    __slots__ = ()

    @property
    def axes(self) -> "tuple[FloatArray, FloatArray, FloatArray, FloatArray, FloatArray]":
        """The points of its five axes now, read-only."""
        x, y, z, a4, a5 = self._device.axes(self._name)
        return _read_only(x), _read_only(y), _read_only(z), _read_only(a4), _read_only(a5)


class AxisCalibrationObject(ArrayCalibrationObject):
    """Axis points of their own (a description's AXIS_PTS), which curves and maps share.

    A write must keep the points rising strictly; the objects that share
    them see the new points in their ``axes``.
    """

    __slots__ = ()


class BlockCalibrationObject(ArrayCalibrationObject):
    """A block of values without axes (a description's VAL_BLK): one value per element."""

    __slots__ = ()
