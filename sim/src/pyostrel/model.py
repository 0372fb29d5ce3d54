"""What the simulated device is made of, whichever file said so.

The ``.ocf`` reader and the description (A2L) readers both build these
types; nothing here knows either format.  Calibration objects and signals
(``CalibrationSpec``, ``SignalSpec``), and what a description adds to them:
conversions, record layouts, axes and measurements.
"""

from __future__ import annotations

from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

FloatArray = npt.NDArray[np.float64]
# A calibration object's value: a float for scalars, a str for texts (ASCII),
# an array for curves and maps.
Value = float | str | FloatArray
# A waveform as read from the file: {"kind": ..., parameter: number, name or waveform}.
Waveform = dict[str, Any]


@dataclass(frozen=True)
class CalibrationSpec:
    name: str
    kind: str
    initial: Value
    unit: str = ""
    description: str = ""
    minimum: Optional[float] = None
    maximum: Optional[float] = None
    x: Optional[FloatArray] = field(default=None, compare=False)
    y: Optional[FloatArray] = field(default=None, compare=False)
    # The z, 4th and 5th axes of a cuboid or cube, as many as it has.
    further_axes: tuple[FloatArray, ...] = field(default=(), compare=False)
    # Further checks of a value to be written: a message when refused.
    check: Optional[Callable[[FloatArray], Optional[str]]] = field(default=None, compare=False)
    # Per axis, the calibration object (an AXIS_PTS) whose current values are its
    # points, or None where the object holds its own; empty: all its own.
    shared_axes: tuple[Optional[str], ...] = field(default=(), compare=False)
    # A text's room in memory: (bytes, encoding); a write must fit in it.
    text_room: Optional[tuple[int, str]] = field(default=None, compare=False)
    # The nearest values the device can hold (its raw steps) of values to be written.
    quantize: Optional[Callable[[FloatArray], FloatArray]] = field(default=None, compare=False)
    # Limits a write may leave with a warning, where minimum and maximum are
    # wider (a description's limits inside its EXTENDED_LIMITS).
    limits: Optional[tuple[float, float]] = field(default=None, compare=False)

    @property
    def shape(self) -> tuple[int, ...]:
        return self.initial.shape if isinstance(self.initial, np.ndarray) else ()

    def read(self) -> "CalibrationSpec":
        """The object as its source describes it: itself, unless it is read on
        first use, which reads it now (raising its ConfigError)."""
        return self


@dataclass(frozen=True)
class SignalSpec:
    name: str
    unit: str
    rate: float
    waveform: Waveform
    description: str = ""


class Conversion:
    """``physical(raw)`` for arrays; ``verbal`` maps raw values to texts for TAB_VERB."""

    def __init__(self, name: str, unit: str, physical: Callable[[FloatArray], FloatArray],
                 verbal: list[tuple[float, float, str]] | None = None,
                 default_text: str | None = None,
                 affine: tuple[float, float] | None = None,
                 raw: Callable[[FloatArray], FloatArray] | None = None,
                 read_only: str | None = None) -> None:
        self.name = name
        self.unit = unit
        self.physical = physical
        self.verbal = verbal  # [(low, high, text)], raw values low..high mean text
        self.default_text = default_text
        # (factor, offset) when physical = factor * raw + offset
        self.affine = affine
        # raw(physical) where the conversion gives it otherwise (a formula's inverse)
        self.raw = raw
        # Why no value can be written through it (a formula without inverse), if so.
        self.read_only = read_only

    def text(self, raw: float, default: bool = True) -> str | None:
        """The verbal table's text for ``raw``: its entry, else the table's default
        text (when ``default``), else None."""
        for low, high, text in self.verbal or ():
            if low <= raw <= high:
                return text
        return self.default_text if default else None


@dataclass
class RecordLayout:
    """How a calibration object's record lies in memory, item by item."""

    name: str
    # (position, keyword, data type, extra): FNC_VALUES extra = index mode;
    # AXIS_PTS_k extra = INDEX_INCR/INDEX_DECR; NO_AXIS_PTS_k and spacers: "".
    items: list[tuple[int, str, str, str]] = field(default_factory=list)
    fixed_points: dict[str, int] = field(default_factory=dict)
    alignment: dict[str, int] = field(default_factory=dict)
    static: bool = False
    # keyword -> its address type where the record holds an address (PLONG, ...)
    indirect: dict[str, str] = field(default_factory=dict)
    unsupported: str | None = None

    def find(self, keyword: str) -> tuple[int, str, str, str] | None:
        for item in self.items:
            if item[1] == keyword:
                return item
        return None


@dataclass
class Axis:
    """One axis of a curve or map, as AXIS_DESCR (and AXIS_PTS for COM_AXIS) give it."""

    kind: str                       # STD_AXIS, FIX_AXIS, COM_AXIS, CURVE_AXIS
    conversion: Conversion
    max_points: int
    lower: float
    upper: float
    order: str | None
    fixed: Optional[FloatArray] = None   # FIX_AXIS: raw points
    ref: str | None = None               # COM_AXIS: the AXIS_PTS name
    rescale: str | None = None           # CURVE_AXIS: the CURVE that maps inputs to indices


@dataclass
class AxisPoints:
    """An AXIS_PTS: axis points of their own in memory, which COM_AXIS axes share."""

    name: str
    address: int
    layout: str
    conversion: Conversion
    max_points: int
    lower: float
    upper: float
    order: str | None


@dataclass
class Measurement:
    """A quantity the device streams, as a description declares it."""

    name: str
    description: str
    unit: str
    conversion: Conversion
    data_type: str
    lower: float
    upper: float

    @property
    def default(self) -> float:
        """What a signal naming it shows without a waveform: 0 brought into its limits."""
        return min(max(0.0, self.lower), self.upper)


@dataclass
class Described:
    """What a description adds to a configuration."""

    calibrations: dict[str, CalibrationSpec]
    measurements: Mapping[str, Measurement]
    module_name: str
    skipped: dict[str, list[str]]
    unknown: dict[str, int]
