"""What a description's MODULE says: its calibration objects and measurements, in the model.

Each CHARACTERISTIC becomes a calibration object whose value is decoded from
the image on first use (:mod:`pyostrel.a2l_decode`), each MEASUREMENT a name the
recorder may record.  What is read and what is skipped is listed in the
package README.
"""

from __future__ import annotations

import gc
import logging
import math
from collections.abc import Callable
from typing import NoReturn

import numpy as np

from . import a2l, a2l_typedefs, conversion
from .a2l import Block
from .a2l_decode import DecodeRecord, DescribedSpec, Memory
from .a2l_definitions import (byte_order, read_conversion, read_data_type, read_record_layout,
                              read_tables)
from .a2l_fields import (INT, MASK, UINT, ULONG, Fields, Reporter, parse_integer, parse_number,
                         shown)
from .a2l_first_use import FirstUseMeasurements, FirstUseSpec
from .a2l_keywords import (AXIS_COUNTS, COMPUTED, DATA_TYPES, DEFAULT_ORDER, KINDS,
                           NOT_SERVED, QUIET_BLOCKS, TEXT_ENCODINGS)
from .conversion import Unsupported
from .errors import ConfigError
from .image import Image
from .model import (Axis, AxisPoints, CalibrationSpec, Conversion, Described, FloatArray,
                    Measurement, RecordLayout)

log = logging.getLogger("pyostrel")


def load(a2l_path: str, a2l_name: str, resolve: a2l.Resolver,
         image: Image | None, strict: bool = False, module: str | None = None) -> Described:
    """Parse the description at host path ``a2l_path`` (``a2l_name`` in messages).

    Text that cannot be read is a ConfigError.  An object whose own content
    is faulty is left out with a WARNING, or, ``strict``, is the ConfigError.
    """
    budget = [a2l.MAX_TOTAL_BYTES]
    text = a2l.read_file(a2l_path, a2l_name, budget)
    # Hundreds of thousands of small objects, none of them garbage: the cyclic
    # collector would walk all of them again and again while they are made.
    enabled = gc.isenabled()
    gc.disable()
    try:
        # Tolerant, each object's body is read on its first use; strict, all now.
        root = a2l.parse(text, a2l_name, a2l_path, resolve, budget, defer=not strict)
        return _interpret(root, image, Reporter(strict), module)
    finally:
        if enabled:
            gc.enable()


def _interpret(root: Block, image: Image | None, reporter: Reporter,
               wanted: str | None = None) -> Described:
    projects = root.blocks("PROJECT")
    if not projects:
        root.source.fail(0, "no /begin PROJECT block: not an ASAM MCD-2 MC description")
    modules = projects[0].blocks("MODULE")
    if not modules:
        projects[0].fail("holds no MODULE block")
    for block in modules:
        if not block.items or isinstance(block.items[0], Block):
            block.fail("needs a name")
    names = [str(block.items[0]) for block in modules]
    if wanted is not None:
        if wanted not in names:
            raise ConfigError(f"description {root.source.name} holds no MODULE {wanted!r} "
                              f"(it holds {', '.join(map(repr, names))})")
        module = modules[names.index(wanted)]
    else:
        module = modules[0]
        if len(modules) > 1:
            log.info("description %s: %d modules (%s); the sim serves the first, %r "
                     "(module.a2l_module names another)", root.source.name, len(modules),
                     ", ".join(names), names[0])
    module_name = str(module.items[0])

    groups: dict[str, list[Block]] = {}
    for item in module.items[2:]:
        if isinstance(item, Block):
            groups.setdefault(item.kind, []).append(item)
        # MODULE takes no keywords of its own; stray tokens are left alone.
    for kind in groups:
        if kind not in QUIET_BLOCKS and kind not in _READ_BLOCKS:
            reporter.unknown_keyword(module, kind)
        elif kind in NOT_SERVED:
            found = groups[kind]
            log.info("description %s: %d %s block%s not read (logged once per kind)",
                     root.source.name, len(found), NOT_SERVED[kind],
                     " is" if len(found) == 1 else "s are")

    order = DEFAULT_ORDER
    alignment: dict[str, int] = {}
    for block in groups.get("MOD_COMMON", [])[:1]:
        f = Fields(block, reporter)
        at = f.get("BYTE_ORDER")
        if at is not None:
            order = byte_order(f, at)
        for _, _, keyword in DATA_TYPES.values():
            at = f.get(keyword)
            if at is not None:
                alignment[keyword] = f.integer(at, UINT)

    units: dict[str, str] = {}
    for block in groups.get("UNIT", []):
        try:
            f = Fields(block, reporter)
            units[f.name()] = f.text(2)
        except a2l.ObjectFault as fault:
            reporter.fault(fault, block)

    tables = read_tables(groups, reporter)
    conversions: dict[str, Conversion | str] = {}  # name -> conversion or why left out
    for block in groups.get("COMPU_METHOD", []):
        try:
            f = Fields(block, reporter)
            try:
                conversions[f.name()] = read_conversion(f, tables, units, reporter)
            except Unsupported as exc:
                conversions[f.name()] = str(exc)
        except a2l.ObjectFault as fault:
            reporter.fault(fault, block)

    layouts = {}
    for block in groups.get("RECORD_LAYOUT", []):
        try:
            f = Fields(block, reporter)
            layouts[f.name()] = read_record_layout(f, alignment)
        except a2l.ObjectFault as fault:
            reporter.fault(fault, block)

    context = _Objects(image, order, conversions, layouts, reporter)
    calibrations: dict[str, CalibrationSpec] = {}
    context.memory.objects = calibrations  # a CURVE_AXIS finds its curve here when decoded
    for block in groups.get("AXIS_PTS", []):
        try:
            f = Fields(block, reporter)
            points = context.axis_pts[f.name()] = context.axis_points(f)
            if isinstance(points, str):
                reporter.leave_out(points, f.name())
            else:  # served by name too: the points that curves and maps share
                calibrations[points.name] = context.axis_object(f, points)
        except a2l.ObjectFault as fault:
            reporter.fault(fault, block)

    measurements: dict[str, Measurement] | FirstUseMeasurements = {}
    deferred = not reporter.strict
    if deferred:
        measurements = _on_first_use(groups, context, reporter, calibrations)
    for block in [] if deferred else groups.get("CHARACTERISTIC", []):
        try:
            spec = context.characteristic(Fields(block, reporter))
            if spec is not None:
                if spec.name in calibrations:
                    block.fail(f"{spec.name!r} is declared twice")
                calibrations[spec.name] = spec
        except a2l.ObjectFault as fault:
            reporter.fault(fault, block)

    for name, spec in a2l_typedefs.instances(groups, reporter, context.characteristic).items():
        if name in calibrations:
            reporter.leave_out("INSTANCE members named like another object", name)
        else:
            calibrations[name] = spec

    for block in [] if deferred else groups.get("MEASUREMENT", []):
        try:
            m = context.measurement(Fields(block, reporter))
        except a2l.ObjectFault as fault:
            reporter.fault(fault, block)
            continue
        if m is not None:
            assert isinstance(measurements, dict)
            measurements[m.name] = m
    reporter.summary(root.source.name)
    return Described(calibrations, measurements, module_name, reporter.left_out, reporter.unknown)


def _on_first_use(groups: dict[str, list[Block]], context: _Objects, reporter: Reporter,
                  calibrations: dict[str, CalibrationSpec]) -> FirstUseMeasurements:
    """CHARACTERISTICs and MEASUREMENTs by name, each read on first use; the
    measurements are returned.  Only the names are read now: a block whose
    first item is no name is read now, to report it."""
    def characteristic(block: Block) -> CalibrationSpec | None:
        return context.characteristic(Fields(block, reporter))

    def measurement(block: Block) -> Measurement | None:
        return context.measurement(Fields(block, reporter))

    for block in groups.get("CHARACTERISTIC", []):
        name = block.name()
        try:
            if name is None:
                Fields(block, reporter).name()  # the fault, with its place
            elif name in calibrations:
                block.fail(f"{name!r} is declared twice")
        except a2l.ObjectFault as fault:
            reporter.fault(fault, block)
            continue
        assert name is not None
        calibrations[name] = FirstUseSpec(name, block, characteristic, reporter)
    measurements = FirstUseMeasurements(measurement, reporter)
    blocks = measurements.blocks
    for block in groups.get("MEASUREMENT", []):
        name = block.name()
        if name is None:
            try:
                Fields(block, reporter).name()
            except a2l.ObjectFault as fault:
                reporter.fault(fault, block)
            continue
        blocks[name] = block
    return measurements


_READ_BLOCKS = frozenset({"MOD_COMMON", "UNIT", "COMPU_METHOD", "COMPU_TAB", "COMPU_VTAB",
                          "COMPU_VTAB_RANGE", "RECORD_LAYOUT", "AXIS_PTS", "CHARACTERISTIC",
                          "MEASUREMENT", "INSTANCE", "TYPEDEF_STRUCTURE",
                          "TYPEDEF_CHARACTERISTIC"})


class _Objects:
    """Reads the objects of one MODULE against its shared definitions."""

    def __init__(self, image: Image | None, order: str, conversions: dict[str, Conversion | str],
                 layouts: dict[str, RecordLayout], reporter: Reporter) -> None:
        self.image = image
        self.order = order
        self.axis_pts: dict[str, AxisPoints | str] = {}
        self.memory = Memory(image, order, layouts, self.axis_pts)
        self.conversions = conversions
        self.layouts = layouts
        self.reporter = reporter
        self.values_left = a2l.MAX_VALUES

    def charge(self, f: Fields, count: int, at: int | None = None) -> None:
        """Count values or axis points against the description's bound, before any is made.

        Past the bound the description is refused, strict or not: it is a
        bound on the description, not a fault of one object.
        """
        self.values_left -= count
        if self.values_left < 0:
            self._refuse(f, count, at)

    def _refuse(self, f: Fields, count: int, at: int | None = None) -> NoReturn:
        block = f.block
        block.source.fail(block.start if at is None else a2l.place(block, at),
                          f"{block.kind}: {f.name()!r} asks for {count:,} values or axis "
                          f"points, past the {a2l.MAX_VALUES:,} one description may ask "
                          "for in all")

    def conversion(self, f: Fields, at: int) -> Conversion | str:
        name = f.word(at)
        if name == "NO_COMPU_METHOD":
            return conversion.IDENTITY
        found = self.conversions.get(name)
        if found is None:
            f.fail(f"{f.name()!r}: {self.reporter.missing('COMPU_METHOD', name)}", at)
        return found

    def layout(self, f: Fields, at: int) -> RecordLayout:
        name = f.word(at)
        found = self.layouts.get(name)
        if found is None:
            f.fail(f"{f.name()!r}: {self.reporter.missing('RECORD_LAYOUT', name)}", at)
        return found

    def object_order(self, f: Fields) -> str | None:
        at = f.get("BYTE_ORDER")
        return None if at is None else byte_order(f, at)

    def check_address(self, f: Fields, address: int) -> None:
        if self.image is not None and not self.image.contains(address):
            f.fail(f"{f.name()!r}: address 0x{address:X} lies outside the image "
                   f"{self.image.name} ({self.image.span()})", 3 if f.block.kind == "CHARACTERISTIC" else 2)

    def axis_points(self, f: Fields) -> AxisPoints | str:
        name = f.name()
        address = f.integer(2, ULONG)
        conv = self.conversion(f, 6)
        if isinstance(conv, str):
            return conv
        layout = self.layout(f, 4)
        if layout.unsupported:
            return layout.unsupported
        self.check_address(f, address)
        lower, upper = _limits(f, 8)
        max_points = f.integer(7, UINT)
        self.charge(f, max_points, 7)
        return AxisPoints(name, address, layout.name, conv, max_points, lower, upper,
                          self.object_order(f))

    def axis_object(self, f: Fields, points: AxisPoints) -> CalibrationSpec:
        unit_at = f.get("PHYS_UNIT")
        unit = f.text(unit_at) if unit_at is not None else points.conversion.unit
        record = DecodeRecord(self.memory, points.name, "axis", points.address,
                              self.layouts[points.layout], points.conversion,
                              points.order or self.order, [], (), points.lower, points.upper)
        read_only = points.conversion.read_only
        check = (_read_only(points.name, read_only) if read_only is not None
                 else _rising_check(points.name))
        return DescribedSpec(points.name, "axis", unit, f.text(1), points.lower, points.upper,
                             record, check, points.conversion)

    def characteristic(self, f: Fields, instance: tuple[str, int] | None = None
                       ) -> CalibrationSpec | None:
        """A CHARACTERISTIC; or, with ``instance`` (name, address), a TYPEDEF_CHARACTERISTIC
        made an object there (its parameters, without the address, one place earlier)."""
        name = f.name() if instance is None else instance[0]
        description = f.text(1)
        type_ = f.word(2)
        kind = KINDS.get(type_)
        if kind is None:
            f.fail(f"{name!r}: unknown characteristic type {type_!r}", 2)
        address = f.integer(3, ULONG) if instance is None else instance[1]
        at = 0 if instance is None else -1
        layout = self.layout(f, 4 + at)
        conv = self.conversion(f, 6 + at)
        if isinstance(conv, str):
            self.reporter.leave_out(conv, name)
            return None
        if layout.unsupported:
            self.reporter.leave_out(layout.unsupported, name)
            return None
        if layout.find("FNC_VALUES") is None:
            f.fail(f"{name!r}: record layout {layout.name!r} has no FNC_VALUES", 4 + at)
        lower, upper, limits = _all_limits(f, 7 + at)
        unit_at = f.get("PHYS_UNIT")
        unit = f.text(unit_at) if unit_at is not None else conv.unit
        order = self.object_order(f) or self.order
        axes: list[Axis] = []
        for block in f.blocks:
            if block.kind in COMPUTED:
                self.reporter.leave_out(COMPUTED[block.kind], name)
                return None
        for block in f.blocks:
            if block.kind == "AXIS_DESCR":
                axis = self.axis(Fields(block, self.reporter), name)
                if isinstance(axis, str):
                    self.reporter.leave_out(axis, name)
                    return None
                axes.append(axis)
        wanted = AXIS_COUNTS[kind]
        if len(axes) != wanted:
            f.fail(f"{name!r}: a {type_} takes {wanted} AXIS_DESCR blocks, got {len(axes)}")
        shape: tuple[int, ...] = ()
        encoding = None
        if kind in ("array", "ascii"):
            shape = _block_shape(f, name)
        if kind == "ascii":
            encoding_at = f.get("ENCODING")
            written = None if encoding_at is None else f.word(encoding_at)
            encoding = TEXT_ENCODINGS.get(written)
            if encoding is None:
                self.reporter.leave_out(f"ASCII characteristics with ENCODING {written}", name)
                return None
            fnc = layout.find("FNC_VALUES")
            assert fnc is not None
            if DATA_TYPES[fnc[2]][1] != 1:
                f.fail(f"{name!r}: an ASCII characteristic is held in bytes, but record layout "
                       f"{layout.name!r} holds {fnc[2]}", 4 + at)
            shape = (math.prod(shape),)
        count = math.prod(shape) if shape else 1
        for a in axes:
            count *= len(a.fixed) if a.fixed is not None else a.max_points
        self.values_left -= count
        if self.values_left < 0:
            self._refuse(f, count)
        self.check_address(f, address)
        mask_at = f.get("BIT_MASK")
        mask = f.integer(mask_at, MASK) if mask_at is not None else None
        if mask is not None and mask <= 0:
            f.fail(f"{name!r}: BIT_MASK must be a positive whole number", mask_at)
        record = DecodeRecord(self.memory, name, kind, address, layout, conv, order, axes, shape,
                              lower, upper, mask, encoding)
        if kind == "ascii":  # a text: no limits, no conversion, its room in bytes
            assert encoding is not None
            return DescribedSpec(name, kind, "", description, None, None, record,
                                 text_room=(shape[0], encoding))
        check = (_read_only(name, conv.read_only) if conv.read_only is not None else
                 _verbal_check(name, conv) if conv.verbal is not None else None)
        return DescribedSpec(name, kind, unit, description, lower, upper, record, check, conv,
                             limits)

    def axis(self, f: Fields, owner: str) -> Axis | str:
        attribute = f.word(0)
        conv = self.conversion(f, 2)
        if isinstance(conv, str):
            return conv
        max_points = f.integer(3, UINT)
        if max_points < 1:
            f.fail(f"{owner!r}: an axis needs at least 1 point, got {max_points}", 3)
        lower, upper = _limits(f, 4)
        order = self.object_order(f)
        if attribute == "STD_AXIS":
            self.charge(f, max_points, 3)
            return Axis(attribute, conv, max_points, lower, upper, order)
        if attribute == "FIX_AXIS":
            fixed = _fixed_axis(f, owner, self.charge)
            return Axis(attribute, conv, max_points, lower, upper, order, fixed=fixed)
        if attribute == "COM_AXIS":
            at = f.get("AXIS_PTS_REF")
            if at is None:
                f.fail(f"{owner!r}: COM_AXIS needs AXIS_PTS_REF")
            ref = f.word(at)
            points = self.axis_pts.get(ref)
            if points is None:
                f.fail(f"{owner!r}: {self.reporter.missing('AXIS_PTS', ref)}", at)
            if isinstance(points, str):
                return points
            return Axis(attribute, points.conversion, points.max_points, points.lower,
                        points.upper, points.order, ref=ref)
        if attribute == "CURVE_AXIS":
            at = f.get("CURVE_AXIS_REF")
            if at is None:
                f.fail(f"{owner!r}: CURVE_AXIS needs CURVE_AXIS_REF")
            return Axis(attribute, conv, max_points, lower, upper, order, rescale=f.word(at))
        if attribute == "RES_AXIS":
            return f"axis type {attribute}"
        f.fail(f"{owner!r}: unknown axis type {attribute!r}", 0)

    def measurement(self, f: Fields) -> Measurement | None:
        name = f.name()
        conv = self.conversion(f, 3)
        if isinstance(conv, str):
            self.reporter.leave_out(conv, name)
            return None
        data_type = read_data_type(f, 2)
        lower, upper = f.number(6), f.number(7)
        if lower > upper:
            f.fail(f"{name!r}: lower limit {lower:g} is above upper limit {upper:g}", 6)
        unit_at = f.get("PHYS_UNIT")
        unit = f.text(unit_at) if unit_at is not None else conv.unit
        return Measurement(name, f.text(1), unit, conv, data_type, lower, upper)


def _limits(f: Fields, at: int) -> tuple[float, float]:
    """Lower and upper limit; EXTENDED_LIMITS, when given, are the ones writes must keep."""
    lower, upper, _ = _all_limits(f, at)
    return lower, upper


def _all_limits(f: Fields, at: int) -> tuple[float, float, tuple[float, float] | None]:
    """The limits writes must keep, and LOWER/UPPER where EXTENDED_LIMITS are wider."""
    lower, upper = f.number(at), f.number(at + 1)
    ext = f.get("EXTENDED_LIMITS")
    if ext is None:
        if lower > upper:
            f.fail(f"{f.name()!r}: lower limit {lower:g} is above upper limit {upper:g}", at)
        return lower, upper, None
    low, high = f.number(ext), f.number(ext + 1)
    if low > high:
        f.fail(f"{f.name()!r}: lower limit {low:g} is above upper limit {high:g}", ext)
    return low, high, (lower, upper) if lower <= upper else None


def _block_shape(f: Fields, name: str) -> tuple[int, ...]:
    at = f.get("MATRIX_DIM")
    if at is not None:
        dims: list[int] = []
        i = at
        while i < len(f.items) and len(dims) < 3 and parse_integer(f.items[i]) is not None:
            dims.append(f.integer(i, UINT))
            i += 1
        shape = tuple(d for d in dims if d != 1) or (1,)
    else:
        at = f.get("NUMBER")
        if at is None:
            f.fail(f"{name!r}: a {f.word(2)} needs NUMBER or MATRIX_DIM")
        shape = (f.integer(at, UINT),)
    if any(d < 1 for d in shape):
        f.fail(f"{name!r}: VAL_BLK of shape {shape} is not possible", at)
    return shape


def _fixed_axis(f: Fields, owner: str, charge: Callable[[Fields, int, int], None]) -> FloatArray:
    at = f.get("FIX_AXIS_PAR")
    if at is not None:
        offset, shift, count = f.number(at), f.integer(at + 1, INT), f.integer(at + 2, UINT)
        charge(f, count, at + 2)
        try:
            step = math.ldexp(1.0, shift)
        except OverflowError:
            f.fail(f"{owner!r}: FIX_AXIS_PAR shift {shift} puts the axis points beyond any "
                   "number", at + 1)
        return _points(f, owner, offset, step, count, at)
    at = f.get("FIX_AXIS_PAR_DIST")
    if at is not None:
        offset, dist, count = f.number(at), f.number(at + 1), f.integer(at + 2, UINT)
        charge(f, count, at + 2)
        return _points(f, owner, offset, dist, count, at)
    for block in f.blocks:
        if block.kind == "FIX_AXIS_PAR_LIST":
            charge(f, len(block.items), f.items.index(block))
            values = []
            for i, item in enumerate(block.items):
                value = parse_number(item)
                if value is None:
                    block.fail(f"expected a number, got {shown(item)}", i)
                values.append(value)
            return np.array(values, dtype=float)
    f.fail(f"{owner!r}: FIX_AXIS needs FIX_AXIS_PAR, FIX_AXIS_PAR_DIST or FIX_AXIS_PAR_LIST")


def _read_only(name: str, reason: str) -> Callable[[FloatArray], str | None]:
    def check(values: FloatArray) -> str | None:
        return f"{name!r} is read-only: {reason}"
    return check


def _rising_check(name: str) -> Callable[[FloatArray], str | None]:
    def check(values: FloatArray) -> str | None:
        if np.any(np.diff(values) <= 0):
            return f"the axis points of {name!r} must rise strictly, got {values.tolist()}"
        return None
    return check


def _points(f: Fields, owner: str, offset: float, step: float, count: int, at: int) -> FloatArray:
    with np.errstate(over="ignore", invalid="ignore"):
        points = np.asarray(offset + np.arange(count) * step, dtype=np.float64)
    if not np.all(np.isfinite(points)):
        f.fail(f"{owner!r}: the fixed axis runs beyond any number", at)
    return points


def _verbal_check(name: str, conv: Conversion) -> Callable[[FloatArray], str | None]:
    def check(values: FloatArray) -> str | None:
        for value in np.ravel(values):
            if conv.text(float(value), default=False) is None:
                named = ", ".join(f"{lo:g}={t}" if lo == hi else f"{lo:g}..{hi:g}={t}"
                                  for lo, hi, t in conv.verbal or ())
                return f"{value:g} is not in the verbal table {conv.name!r} of {name!r} ({named})"
        return None
    return check
