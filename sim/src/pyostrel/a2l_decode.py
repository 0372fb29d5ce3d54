"""Decoding a characteristic's value and axes from the calibration image, on first use.

Interpretation leaves one :class:`DecodeRecord` per characteristic; nothing
is read from the image until the value is asked for, so opening a
description of 10**5 objects costs the parse and not 10**5 decodes.  A
record that runs past the end of its segment is refused then, naming the
object.
"""

from __future__ import annotations

import functools
import logging
import math
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import NoReturn

import numpy as np

from .a2l_keywords import DATA_TYPES, POINTER_TYPES, RESERVED_SIZES
from .errors import ConfigError
from .image import Image
from .model import (Axis, AxisPoints, CalibrationSpec, Conversion, FloatArray, RecordLayout,
                    Value)

log = logging.getLogger("pyostrel")

# A characteristic's value and the points of each of its axes.
Decoded = tuple[Value, "tuple[FloatArray, ...]"]
# The axes in the order of the standard's keywords (AXIS_PTS_X ... AXIS_PTS_5).
AXES = "XYZ45"


@dataclass(slots=True)
class Memory:
    """What every record of one description is read from."""

    image: Image | None
    order: str                                   # the module's byte order
    layouts: dict[str, RecordLayout]
    axis_pts: dict[str, AxisPoints | str]        # an AXIS_PTS, or why it is left out
    # The calibration objects by name (filled as they are read): CURVE_AXIS's curves.
    objects: dict[str, CalibrationSpec] = field(default_factory=dict)


@dataclass(slots=True)
class DecodeRecord:
    """Where and how one characteristic lies in memory."""

    memory: Memory
    name: str
    kind: str                 # scalar, curve, map, cuboid, cube_4, cube_5, array,
                              # axis (an AXIS_PTS)
    address: int
    layout: RecordLayout
    conversion: Conversion
    order: str                # its byte order, the module's unless it names one
    axes: list[Axis]
    shape: tuple[int, ...]    # of a VAL_BLK; () for the others
    lower: float
    upper: float
    mask: int | None = None
    encoding: str | None = None   # a text's (ASCII)


class DescribedSpec(CalibrationSpec):
    """A calibration object from a description: its value and axes decoded on first use."""

    def __init__(self, name: str, kind: str, unit: str, description: str,
                 minimum: float | None, maximum: float | None,
                 record: DecodeRecord,
                 check: Callable[[FloatArray], str | None] | None = None,
                 conversion: Conversion | None = None,
                 limits: tuple[float, float] | None = None,
                 text_room: tuple[int, str] | None = None) -> None:
        # Not the dataclass's __init__, which sets field by field through
        # object.__setattr__: one update is several times quicker for 10**5
        # objects.  initial, x and y are left to the cached properties below.
        self.__dict__.update(name=name, kind=kind, unit=unit, description=description,
                             minimum=minimum, maximum=maximum, check=check,
                             shared_axes=tuple(a.ref for a in record.axes)
                             if any(a.ref for a in record.axes) else (),
                             _record=record, conversion=conversion, limits=limits,
                             text_room=text_room)

    @property
    def record(self) -> DecodeRecord:
        """Where and how the object lies in memory."""
        return self.__dict__["_record"]  # type: ignore[no-any-return]

    @functools.cached_property
    def _decoded(self) -> Decoded:
        record: DecodeRecord = self.__dict__["_record"]
        return decode(record)

    @functools.cached_property
    def quantize(self) -> Callable[[FloatArray], FloatArray] | None:
        return raw_steps(self.__dict__["_record"])

    @functools.cached_property
    def initial(self) -> Value:
        return self._decoded[0]

    @functools.cached_property
    def x(self) -> FloatArray | None:
        axes = self._decoded[1]
        return axes[0] if axes else None

    @functools.cached_property
    def y(self) -> FloatArray | None:
        axes = self._decoded[1]
        return axes[1] if len(axes) > 1 else None

    @functools.cached_property
    def further_axes(self) -> tuple[FloatArray, ...]:
        return self._decoded[1][2:]


def locate(record: DecodeRecord) -> dict[str, int]:
    """Where in the image each item of the object's record lies ("FNC_VALUES", "AXIS_PTS_X", ...)."""
    places: dict[str, int] = {}
    memory = record.memory
    if record.kind == "axis":
        ref = memory.axis_pts[record.name]
        assert not isinstance(ref, str)
        _read_axis_pts(memory, ref, places)
    elif record.kind == "ascii":
        _read_record(memory, record.name, record.address, record.layout, record.order, {}, {},
                     [], record.shape, places=places)
    else:
        decode(record, places)
    return places


def decode(record: DecodeRecord, places: dict[str, int] | None = None) -> Decoded:
    """The physical value and axes of a characteristic: from the image, else defaults."""
    memory, name, kind, layout, conv = (record.memory, record.name, record.kind, record.layout,
                                        record.conversion)
    axes, shape, lower, upper, mask = (record.axes, record.shape, record.lower, record.upper,
                                       record.mask)
    if kind == "axis":
        return _axis_object(record), ()
    if kind == "ascii":
        return _text(record), ()
    points: list[FloatArray | None] = []
    image = memory.image
    counts: dict[str, int] = {}
    raw_axes: dict[str, FloatArray] = {}
    for letter, axis in zip(AXES, axes):
        if axis.kind == "FIX_AXIS":
            assert axis.fixed is not None
            points.append(axis.conversion.physical(axis.fixed))
            counts[letter] = len(axis.fixed)
        elif axis.kind == "COM_AXIS":
            assert axis.ref is not None
            ref = memory.axis_pts[axis.ref]
            assert not isinstance(ref, str)
            values = axis_points(memory, ref)
            points.append(values)
            counts[letter] = len(values)
        elif axis.kind == "CURVE_AXIS":
            assert axis.rescale is not None
            count = layout.fixed_points.get(letter, axis.max_points)
            points.append(_curve_axis(memory, name, axis.rescale, count))
            counts[letter] = count
        else:
            points.append(None)  # from the characteristic's own record
            counts[letter] = layout.fixed_points.get(letter, axis.max_points)
    if image is not None:
        maxima = {letter: axis.max_points for letter, axis in zip(AXES, axes)}
        raw_record = _read_record(memory, name, record.address, layout, record.order, counts,
                                  maxima, axes, shape, places=places)
        for letter, raw in raw_record.items():
            if letter in AXES:
                raw_axes[letter] = raw
                counts[letter] = len(raw)
    for i, (letter, axis) in enumerate(zip(AXES, axes)):
        if points[i] is None:
            if letter in raw_axes:
                points[i] = axis.conversion.physical(raw_axes[letter])
            else:
                points[i] = np.linspace(axis.lower, axis.upper, counts[letter])
    fshape = {"scalar": (), "array": shape}.get(kind) or tuple(counts[c] for c in AXES[:len(axes)])
    if image is not None:
        raw = raw_record["F"]
        if mask is not None and not _whole_word(mask, layout):
            # The bits the object owns, shifted down; a mask over the whole
            # word leaves the value, and so a signed one its sign.
            shift = (mask & -mask).bit_length() - 1
            raw = ((raw.astype(np.int64) & mask) >> shift).astype(float)
        values = np.asarray(conv.physical(raw), dtype=float).reshape(fshape)
    else:
        default = min(max(0.0, lower), upper)
        values = np.full(fshape, default)
    if image is not None and values.size and (values.min() < lower or values.max() > upper):
        log.warning("calibration object %r: the image holds a value outside its limits "
                    "[%g, %g]; kept as it is, but writes must keep them", name, lower, upper)
    value: Value = float(values.reshape(-1)[0]) if kind == "scalar" else values
    return value, tuple(np.asarray(p, dtype=float) for p in points)


def _curve_axis(memory: Memory, name: str, ref: str, count: int) -> FloatArray:
    """CURVE_AXIS: the curve ``ref`` maps an input to an index of the axis, so axis point i
    is the input at which that curve gives i."""
    try:  # a curve read on first use is read now; one that cannot be read is none
        curve = memory.objects[ref].read()
    except (KeyError, ConfigError):
        curve = None
    if not isinstance(curve, DescribedSpec) or curve.kind != "curve":
        _fault(name, f"its CURVE_AXIS_REF {ref!r} names no CURVE of the description")
    if any(axis.kind == "CURVE_AXIS" for axis in curve.record.axes):
        _fault(name, f"its CURVE_AXIS_REF {ref!r} is itself rescaled by a CURVE_AXIS")
    indices = np.asarray(curve.initial, dtype=float)
    assert curve.x is not None
    if indices.size < 2 or np.any(np.diff(indices) <= 0):
        _fault(name, f"the values of its CURVE_AXIS_REF {ref!r} must rise strictly to give "
               f"axis points, got {indices.tolist()}")
    return np.asarray(np.interp(np.arange(count, dtype=float), indices, curve.x), dtype=float)


def raw_steps(record: DecodeRecord) -> Callable[[FloatArray], FloatArray] | None:
    """Physical values to the nearest the object's raw type and conversion can hold.

    Only where the conversion is linear (its raw value found from the
    physical one); the nearest raw step within the object's limits, else the
    nearest one.  None where every value is held as it is.
    """
    affine = record.conversion.affine
    # The item that holds the object's values: an AXIS_PTS's are its points.
    fnc = record.layout.find("AXIS_PTS_X" if record.kind == "axis" else "FNC_VALUES")
    if fnc is None:
        return None  # an AXIS_PTS without points of its own in memory: nothing stored
    dtype = np.dtype(DATA_TYPES[fnc[2]][0])
    inverse = record.conversion.raw
    if affine is None and inverse is not None and dtype.kind in "iu":
        return _through_inverse(record, dtype, inverse)
    if affine is None or dtype == np.float64:
        return None
    factor, offset = affine
    if dtype.kind == "f":
        def nearest_float(values: FloatArray) -> FloatArray:
            with np.errstate(over="ignore", invalid="ignore"):
                raw = ((values - offset) / factor).astype(dtype).astype(np.float64)
                return np.asarray(raw * factor + offset, dtype=np.float64)
        return nearest_float
    lo, hi = float(np.iinfo(dtype).min), float(np.iinfo(dtype).max)
    mask = record.mask
    if mask is not None and not _whole_word(mask, record.layout):
        lo, hi = 0.0, float(mask >> ((mask & -mask).bit_length() - 1))
    lower, upper = record.lower, record.upper

    def nearest_step(values: FloatArray) -> FloatArray:
        with np.errstate(over="ignore", invalid="ignore"):
            exact = (values - offset) / factor
            raw = np.clip(np.stack([np.round(exact), np.floor(exact), np.ceil(exact)]), lo, hi)
            phys = raw * factor + offset
        inside = (phys >= lower) & (phys <= upper)
        pick = np.where(inside[0], phys[0], np.where(inside[1], phys[1],
                                                     np.where(inside[2], phys[2], phys[0])))
        return np.asarray(pick + 0.0, dtype=np.float64)  # + 0.0: no -0.0
    return nearest_step


def _through_inverse(record: DecodeRecord, dtype: np.dtype,
                     inverse: Callable[[FloatArray], FloatArray]) -> Callable[[FloatArray], FloatArray]:
    """A formula's values to what its nearest whole raw value gives."""
    lo, hi = float(np.iinfo(dtype).min), float(np.iinfo(dtype).max)
    physical = record.conversion.physical

    def nearest(values: FloatArray) -> FloatArray:
        raw = np.clip(np.round(inverse(values)), lo, hi)
        held = np.asarray(physical(raw), dtype=np.float64)
        # Where the inverse gives nothing (outside its domain), the value as written.
        return np.where(np.isfinite(held), held, values) + 0.0
    return nearest


def _whole_word(mask: int, layout: RecordLayout) -> bool:
    fnc = layout.find("FNC_VALUES")
    assert fnc is not None  # interpretation refuses a layout without
    bits = DATA_TYPES[fnc[2]][1] * 8
    full = (1 << bits) - 1
    return mask & full == full


def axis_points(memory: Memory, ref: AxisPoints) -> FloatArray:
    """An AXIS_PTS's physical points: from the image, else spread evenly over its limits."""
    values = _read_axis_pts(memory, ref) if memory.image is not None else None
    if values is None:
        values = np.linspace(ref.lower, ref.upper, ref.max_points)
    return np.asarray(values, dtype=float)


def _axis_object(record: DecodeRecord) -> FloatArray:
    ref = record.memory.axis_pts[record.name]
    assert not isinstance(ref, str)  # interpretation serves only those it could read
    values = axis_points(record.memory, ref)
    if record.memory.image is not None and values.size and (
            values.min() < record.lower or values.max() > record.upper):
        log.warning("calibration object %r: the image holds a value outside its limits "
                    "[%g, %g]; kept as it is, but writes must keep them", record.name,
                    record.lower, record.upper)
    return values


def _text(record: DecodeRecord) -> str:
    """A text's bytes up to the first NUL (the rest of its room is padding)."""
    if record.memory.image is None:
        return ""
    raw = _read_record(record.memory, record.name, record.address, record.layout, record.order,
                       {}, {}, [], record.shape)["F"]
    data = bytes((raw.astype(np.int64) & 0xFF).tolist()).split(b"\0", 1)[0]
    assert record.encoding is not None
    return data.decode(record.encoding, errors="replace")


def _read_axis_pts(memory: Memory, ref: AxisPoints,
                   places: dict[str, int] | None = None) -> FloatArray | None:
    layout = memory.layouts[ref.layout]
    order = ref.order or memory.order
    fake = Axis("STD_AXIS", ref.conversion, ref.max_points, ref.lower, ref.upper, order)
    counts = {"X": layout.fixed_points.get("X", ref.max_points)}
    record = _read_record(memory, ref.name, ref.address, layout, order, counts,
                          {"X": ref.max_points}, [fake], (), axis_only=True, places=places)
    raw = record.get("X")
    return None if raw is None else ref.conversion.physical(raw)


def _read_record(memory: Memory, name: str, address: int, layout: RecordLayout, order: str,
                 counts: dict[str, int], maxima: dict[str, int], axes: list[Axis],
                 shape: tuple[int, ...], axis_only: bool = False,
                 places: dict[str, int] | None = None) -> dict[str, FloatArray]:
    """Raw values of one record: "X"/"Y" axis points, "F" function values.

    ``places``, when given, receives where each item's values start."""
    image = memory.image
    assert image is not None
    out: dict[str, FloatArray] = {}
    cursor = address
    fnc = layout.find("FNC_VALUES")
    # ALTERNATE_WITH_X/_Y: each point of that axis is followed by the function
    # values at it, all at the place of FNC_VALUES; the other items keep theirs.
    alternate = fnc[3][-1] if fnc is not None and fnc[3].startswith("ALTERNATE_WITH_") else ""
    indirect = layout.indirect
    for _, keyword, data_type, extra in layout.items:
        if alternate and keyword == f"AXIS_PTS_{alternate}":
            continue
        if alternate and keyword == "FNC_VALUES":
            if places is not None:
                places["ALTERNATE"] = cursor
            cursor = _read_alternating(memory, name, cursor, layout, order, counts, maxima,
                                       axes, alternate, out)
            continue
        if keyword == "RESERVED":
            cursor += RESERVED_SIZES[data_type]
            continue
        dtype, size, align_key = DATA_TYPES[data_type]
        # Indirect (PBYTE ... PLONGLONG): the record holds the address of the values.
        pointer = indirect.get(keyword) if indirect else None
        room_key = DATA_TYPES[POINTER_TYPES[pointer]][2] if pointer else align_key
        align = layout.alignment.get(room_key, 1)
        if align > 1 and cursor % align:
            cursor += align - cursor % align
        at = cursor
        if pointer is not None:
            at = _pointer(memory, name, keyword, cursor, POINTER_TYPES[pointer], order)
            cursor += DATA_TYPES[POINTER_TYPES[pointer]][1]
        axis_order = order
        if keyword.startswith("NO_AXIS_PTS_"):
            n = 1
        elif keyword.startswith("AXIS_PTS_"):
            letter = keyword[-1]
            n = counts.get(letter, 0)
            axis = axes[AXES.index(letter)] if AXES.index(letter) < len(axes) else None
            if axis is None or axis.kind != "STD_AXIS":
                _fault(name, f"its record layout {layout.name!r} stores {keyword}, "
                       "but the object has no such axis of its own (STD_AXIS)")
            axis_order = axis.order or order
        elif keyword == "FNC_VALUES":
            if axis_only:
                _fault(name, f"record layout {layout.name!r} of an AXIS_PTS holds FNC_VALUES")
            n = math.prod(shape) if shape else math.prod(counts.get(c, 1) for c in AXES[:len(axes)])
        else:  # a spacer
            n = 1
        span = n
        if layout.static and keyword.startswith("AXIS_PTS_"):
            span = maxima.get(keyword[-1], n)
        elif layout.static and keyword == "FNC_VALUES" and not shape:
            span = math.prod(maxima.get(c, 1) for c in AXES[:len(axes)])
        if places is not None:
            places[keyword] = at
        data = image.read(at, n * size)
        if data is None:
            _fault(name, f"its {keyword} at 0x{at:X} ({n * size} bytes) runs past the "
                   f"data of the image {image.name} ({image.span()})")
        values = np.frombuffer(data, dtype=axis_order + dtype).astype(float)
        if pointer is None:
            cursor += span * size
        if keyword.startswith("NO_AXIS_PTS_"):
            letter = keyword[-1]
            count = int(values[0])
            top = maxima.get(letter, count)
            if not 1 <= count <= top:
                _fault(name, f"its {keyword} in the image is {count}, outside 1..{top}")
            counts[letter] = count
        elif keyword.startswith("AXIS_PTS_"):
            out[keyword[-1]] = values[::-1].copy() if extra == "INDEX_DECR" else values
        elif keyword == "FNC_VALUES":
            dims = shape or tuple(counts.get(c, 1) for c in AXES[:len(axes)])
            if extra == "ROW_DIR" and len(dims) > 1:
                values = values.reshape(dims, order="F").reshape(-1)
            out["F"] = values
    if not axis_only and "F" not in out:
        _fault(name, f"record layout {layout.name!r} has no FNC_VALUES")
    return out


def _pointer(memory: Memory, name: str, keyword: str, cursor: int, pointer_type: str,
             order: str) -> int:
    assert memory.image is not None
    dtype, size, _ = DATA_TYPES[pointer_type]
    data = memory.image.read(cursor, size)
    if data is None:
        _fault(name, f"the address of its {keyword} at 0x{cursor:X} ({size} bytes) runs past "
               f"the data of the image {memory.image.name} ({memory.image.span()})")
    return int(np.frombuffer(data, dtype=order + dtype)[0])


def _read_alternating(memory: Memory, name: str, cursor: int, layout: RecordLayout, order: str,
                      counts: dict[str, int], maxima: dict[str, int], axes: list[Axis],
                      letter: str, out: dict[str, FloatArray]) -> int:
    """An axis interleaved with the function values: point i, then the values at it
    (for a map, the values along the other axis).  Returns the cursor past it."""
    image = memory.image
    assert image is not None
    index = AXES.index(letter)
    if len(axes) > 2:
        _fault(name, f"its record layout {layout.name!r} alternates FNC_VALUES with an axis, "
               "which the sim reads for curves and maps only")
    if index >= len(axes) or axes[index].kind != "STD_AXIS":
        _fault(name, f"its record layout {layout.name!r} alternates FNC_VALUES with axis "
               f"{letter}, but the object has no such axis of its own (STD_AXIS)")
    axis_item = layout.find(f"AXIS_PTS_{letter}")
    fnc = layout.find("FNC_VALUES")
    if axis_item is None or fnc is None:
        _fault(name, f"record layout {layout.name!r} alternates FNC_VALUES with axis "
               f"{letter} but has no AXIS_PTS_{letter}")
    other = "Y" if letter == "X" else "X"
    groups = counts.get(letter, 0)
    across = counts.get(other, 1) if len(axes) > 1 else 1
    group_span = maxima.get(letter, groups) if layout.static else groups
    across_span = (maxima.get(other, across) if layout.static else across) if len(axes) > 1 else 1
    axis_order = axes[index].order or order
    record = np.dtype([("axis", axis_order + DATA_TYPES[axis_item[2]][0]),
                       ("values", order + DATA_TYPES[fnc[2]][0], (across_span,))])
    data = image.read(cursor, groups * record.itemsize)
    if data is None:
        _fault(name, f"its alternating axis {letter} and FNC_VALUES at 0x{cursor:X} "
               f"({groups * record.itemsize} bytes) run past the data of the image "
               f"{image.name} ({image.span()})")
    rows = np.frombuffer(data, dtype=record)
    points = rows["axis"].astype(float)
    values = rows["values"].astype(float).reshape(groups, across_span)[:, :across]
    if axis_item[3] == "INDEX_DECR":  # each point keeps the values stored with it
        points, values = points[::-1], values[::-1]
    out[letter] = points.copy()
    # One row per x point, as the other index modes leave them.
    out["F"] = (values if letter == "X" else values.T).reshape(-1)
    return cursor + group_span * record.itemsize


def _fault(name: str, message: str) -> NoReturn:
    raise ConfigError(f"calibration object {name!r}: {message}")
