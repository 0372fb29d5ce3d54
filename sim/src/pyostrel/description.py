"""A device module served from its ASAM MCD-2 MC description and calibration image.

The ``.ocf`` names both (``"module": {"a2l": ..., "image": ...}``).  Every
CHARACTERISTIC becomes a calibration object, every MEASUREMENT a name the
recorder may record.  Initial values are decoded from the image by the
object's RECORD_LAYOUT on first use, so opening a description of 10**5
objects costs the parse and not 10**5 decodes; an object whose start lies
outside the image is refused when the configuration loads, one whose record
runs past the end of its segment when it is first read.

What is read and what is skipped is listed in the package README.
"""

from __future__ import annotations

import functools
import gc
import logging
import math
import os
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any, NoReturn, Optional, TypeVar

import numpy as np

from . import a2l, conversion
from .a2l import Block, Item
from .config import CalibrationSpec, FloatArray, SignalSpec, Value
from .conversion import Conversion, Unsupported
from .errors import ConfigError
from .image import Image

log = logging.getLogger("pyostrel")
SignalSpecT = TypeVar("SignalSpecT", bound=SignalSpec)

# name -> (numpy type, size in bytes, alignment keyword)
DATA_TYPES: dict[str, tuple[str, int, str]] = {
    "UBYTE": ("u1", 1, "ALIGNMENT_BYTE"), "SBYTE": ("i1", 1, "ALIGNMENT_BYTE"),
    "UWORD": ("u2", 2, "ALIGNMENT_WORD"), "SWORD": ("i2", 2, "ALIGNMENT_WORD"),
    "ULONG": ("u4", 4, "ALIGNMENT_LONG"), "SLONG": ("i4", 4, "ALIGNMENT_LONG"),
    "A_UINT64": ("u8", 8, "ALIGNMENT_INT64"), "A_INT64": ("i8", 8, "ALIGNMENT_INT64"),
    "FLOAT16_IEEE": ("f2", 2, "ALIGNMENT_FLOAT16_IEEE"),
    "FLOAT32_IEEE": ("f4", 4, "ALIGNMENT_FLOAT32_IEEE"),
    "FLOAT64_IEEE": ("f8", 8, "ALIGNMENT_FLOAT64_IEEE"),
}
RESERVED_SIZES = {"BYTE": 1, "WORD": 2, "LONG": 4}
BYTE_ORDERS = {"MSB_FIRST": ">", "MSB_LAST": "<"}
# The deprecated spellings meant the opposite of what they say in early
# versions of the standard; rather than guess, the sim asks for the clear ones.
AMBIGUOUS_ORDERS = ("BIG_ENDIAN", "LITTLE_ENDIAN", "MSB_FIRST_MSW_LAST", "MSB_LAST_MSW_FIRST")
DEFAULT_ORDER = ">"  # MSB_FIRST, the standard's default when MOD_COMMON names none

KINDS = {"VALUE": "scalar", "CURVE": "curve", "MAP": "map", "VAL_BLK": "array"}
# Blocks of MODULE the sim has no use for: skipped without a word.
QUIET_BLOCKS = frozenset({
    "A2ML", "IF_DATA", "MOD_PAR", "FUNCTION", "GROUP", "FRAME", "USER_RIGHTS",
    "VARIANT_CODING", "BLOB", "INSTANCE", "TRANSFORMER", "TYPEDEF_AXIS", "TYPEDEF_BLOB",
    "TYPEDEF_CHARACTERISTIC", "TYPEDEF_MEASUREMENT", "TYPEDEF_STRUCTURE", "ANNOTATION",
    "FUNCTION_LIST", "DEPENDENT_CHARACTERISTIC", "VIRTUAL_CHARACTERISTIC", "MAP_LIST",
    "VIRTUAL", "BIT_OPERATION", "FORMULA", "REF_CHARACTERISTIC", "DEF_CHARACTERISTIC",
    "IN_MEASUREMENT", "OUT_MEASUREMENT", "LOC_MEASUREMENT", "SUB_FUNCTION", "SUB_GROUP",
    "REF_MEASUREMENT", "REF_GROUP", "CALIBRATION_METHOD", "CALIBRATION_HANDLE", "HEADER",
})

# Optional keywords of each block: keyword -> number of parameters (-1: up to
# three numbers, as MATRIX_DIM takes in the later versions).
_COMMON = {"BYTE_ORDER": 1, "DISPLAY_IDENTIFIER": 1, "ECU_ADDRESS_EXTENSION": 1,
           "FORMAT": 1, "PHYS_UNIT": 1, "READ_ONLY": 0, "REF_MEMORY_SEGMENT": 1,
           "SYMBOL_LINK": 2, "MODEL_LINK": 1, "EXTENDED_LIMITS": 2, "STEP_SIZE": 1,
           "CALIBRATION_ACCESS": 1, "GUARD_RAILS": 0, "DISCRETE": 0, "MATRIX_DIM": -1,
           "BIT_MASK": 1, "MAX_REFRESH": 2, "ENCODING": 1, "NUMBER": 1,
           "COMPARISON_QUANTITY": 1, "DEPOSIT": 1, "MONOTONY": 1}
KEYWORDS: dict[str, dict[str, int]] = {
    "CHARACTERISTIC": _COMMON,
    "AXIS_PTS": _COMMON,
    "AXIS_DESCR": {**_COMMON, "AXIS_PTS_REF": 1, "CURVE_AXIS_REF": 1, "FIX_AXIS_PAR": 3,
                   "FIX_AXIS_PAR_DIST": 3, "MAX_GRAD": 1},
    "MEASUREMENT": {**_COMMON, "ARRAY_SIZE": 1, "ECU_ADDRESS": 1, "ERROR_MASK": 1,
                    "LAYOUT": 1, "READ_WRITE": 0},
    "COMPU_METHOD": {"COEFFS": 6, "COEFFS_LINEAR": 2, "COMPU_TAB_REF": 1, "REF_UNIT": 1,
                     "STATUS_STRING_REF": 1},
    "COMPU_TAB": {"DEFAULT_VALUE": 1, "DEFAULT_VALUE_NUMERIC": 1},
    "COMPU_VTAB": {"DEFAULT_VALUE": 1},
    "COMPU_VTAB_RANGE": {"DEFAULT_VALUE": 1},
    "MOD_COMMON": {"BYTE_ORDER": 1, "DEPOSIT": 1, "DATA_SIZE": 1, "S_REC_LAYOUT": 1,
                   **{a: 1 for _, _, a in DATA_TYPES.values()}},
    "UNIT": {"REF_UNIT": 1, "SI_EXPONENTS": 7, "UNIT_CONVERSION": 2},
    "RECORD_LAYOUT": {"FNC_VALUES": 4, "STATIC_RECORD_LAYOUT": 0, "STATIC_ADDRESS_OFFSETS": 0,
                      "RESERVED": 2, "IDENTIFICATION": 2,
                      **{a: 1 for _, _, a in DATA_TYPES.values()},
                      **{f"{k}_{axis}": n for axis in "XYZ45"
                         for k, n in (("AXIS_PTS", 4), ("NO_AXIS_PTS", 2), ("FIX_NO_AXIS_PTS", 1),
                                      ("SRC_ADDR", 2), ("RIP", 2), ("OFFSET", 2), ("SHIFT_OP", 2),
                                      ("DIST_OP", 2), ("NO_RESCALE", 2), ("AXIS_RESCALE", 5))}},
}
# Record layout items that take room in memory but hold nothing the sim uses:
# keyword prefix -> parameters are (position, data type).
_SPACERS = ("SRC_ADDR_", "RIP_", "OFFSET_", "SHIFT_OP_", "DIST_OP_", "NO_RESCALE_",
            "IDENTIFICATION")

# Number of positional parameters (after the name) before the optional part.
POSITIONAL = {"CHARACTERISTIC": 9, "AXIS_PTS": 10, "MEASUREMENT": 8, "AXIS_DESCR": 6,
              "COMPU_METHOD": 5, "UNIT": 4, "RECORD_LAYOUT": 1, "MOD_COMMON": 1}


class Reporter:
    """Logs each unknown keyword and each feature left out once per description."""

    def __init__(self) -> None:
        self.unknown: dict[str, int] = {}
        self.left_out: dict[str, list[str]] = {}

    def unknown_keyword(self, block: Block, keyword: str) -> None:
        key = f"{block.kind}.{keyword}"
        if key not in self.unknown:
            self.unknown[key] = 0
            log.info("description %s: unknown keyword %s in %s skipped (logged once)",
                     block.source.name, keyword, block.kind)
        self.unknown[key] += 1

    def leave_out(self, why: str, name: str) -> None:
        names = self.left_out.setdefault(why, [])
        if not names:
            log.warning("description: %s is not read: object %r left out (logged once "
                        "per feature)", why, name)
        names.append(name)


class Fields:
    """The items of one block: positional parameters, then keywords in any order."""

    __slots__ = ("block", "items", "keywords", "blocks")
    keywords: dict[str, int]

    def __init__(self, block: Block, reporter: Reporter, count: int | None = None) -> None:
        self.block = block
        items = block.items
        count = POSITIONAL.get(block.kind, 0) if count is None else count
        if len(items) < count or Block in map(type, items[:count]):
            block.fail(f"expects {count} parameters before its optional part, "
                       f"got {sum(1 for _ in _prefix_tokens(items))}",
                       min(len(items), count) if len(items) else None)
        self.items = items
        self.keywords = keywords = {}  # keyword -> index of its first parameter
        self.blocks: list[Block] = []
        table = KEYWORDS.get(block.kind, {})
        i = count
        n = len(items)
        while i < n:
            item = items[i]
            if item.__class__ is Block:
                self.blocks.append(item)
                i += 1
                continue
            assert isinstance(item, str)
            arity = table.get(item)
            if arity is None:
                if item[0] == '"' or not item[:1].isalpha():
                    block.fail(f"unexpected {_shown(item)}", i)
                reporter.unknown_keyword(block, item)
                i += 1
                while i < n and not isinstance(items[i], Block) and items[i] not in table:
                    i += 1
                continue
            if arity < 0:  # MATRIX_DIM: the numbers that follow, at most three
                arity = 0
                while arity < 3 and i + 1 + arity < n and _is_number(items[i + 1 + arity]):
                    arity += 1
                if arity == 0:
                    block.fail(f"{item} needs at least one number", i)
            if i + arity >= n:  # a block among them fails where the parameter is read
                block.fail(f"{item} needs {arity} parameters", i)
            keywords[item] = i + 1
            i += 1 + arity

    def text(self, index: int) -> str:
        """A string parameter, unquoted."""
        item = self.items[index]
        if isinstance(item, Block) or item[0] != '"':
            self.block.fail(f"expected a string in quotes, got {_shown(item)}", index)
        return a2l.unquote(item)

    def word(self, index: int) -> str:
        item = self.items[index]
        if isinstance(item, Block) or item[0] == '"':
            self.block.fail(f"expected a name, got {_shown(item)}", index)
        return item

    def number(self, index: int) -> float:
        item = self.items[index]
        value = _number(item)
        if value is None:
            self.block.fail(f"expected a number, got {_shown(item)}", index)
        return value

    def integer(self, index: int) -> int:
        item = self.items[index]
        value = _integer(item)
        if value is None:
            self.block.fail(f"expected a whole number, got {_shown(item)}", index)
        return value

    def name(self) -> str:
        return self.word(0)

    def get(self, keyword: str) -> int | None:
        return self.keywords.get(keyword)

    def fail(self, message: str, index: int | None = None) -> NoReturn:
        self.block.fail(message, index)


def _prefix_tokens(items: list[Item]) -> list[Item]:
    out: list[Item] = []
    for item in items:
        if isinstance(item, Block):
            break
        out.append(item)
    return out


def _shown(item: Item) -> str:
    if isinstance(item, Block):
        return f"the block {item.kind}"
    return repr(item if len(item) <= 40 else item[:30] + "...")


def _integer(text: Item) -> int | None:
    if isinstance(text, Block):
        return None
    try:
        return int(text, 0) if text[:2].lower() in ("0x", "-0", "+0") else int(text)
    except ValueError:
        return None


def _number(text: Item) -> float | None:
    if isinstance(text, Block):
        return None
    try:
        value = float(text)
    except ValueError:
        whole = _integer(text)
        return None if whole is None else float(whole)
    return value if math.isfinite(value) else None


def _is_number(text: Item) -> bool:
    return _number(text) is not None


# -- what the module's blocks say ---------------------------------------------

@dataclass
class RecordLayout:
    name: str
    # (position, keyword, data type, extra): FNC_VALUES extra = index mode;
    # AXIS_PTS_k extra = INDEX_INCR/INDEX_DECR; NO_AXIS_PTS_k and spacers: "".
    items: list[tuple[int, str, str, str]] = field(default_factory=list)
    fixed_points: dict[str, int] = field(default_factory=dict)
    alignment: dict[str, int] = field(default_factory=dict)
    static: bool = False
    unsupported: str | None = None

    def find(self, keyword: str) -> tuple[int, str, str, str] | None:
        for item in self.items:
            if item[1] == keyword:
                return item
        return None


@dataclass
class Axis:
    """One axis of a curve or map, as AXIS_DESCR (and AXIS_PTS for COM_AXIS) give it."""

    kind: str                       # STD_AXIS, FIX_AXIS, COM_AXIS
    conversion: Conversion
    max_points: int
    lower: float
    upper: float
    order: str | None
    fixed: Optional[FloatArray] = None   # FIX_AXIS: raw points
    ref: str | None = None               # COM_AXIS: the AXIS_PTS name


@dataclass
class AxisPoints:
    name: str
    address: int
    layout: str
    conversion: Conversion
    max_points: int
    lower: float
    upper: float
    order: str | None
    block: Block


@dataclass
class Measurement:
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
    measurements: dict[str, Measurement]
    module_name: str
    skipped: dict[str, list[str]]
    unknown: dict[str, int]


class DescribedSpec(CalibrationSpec):
    """A calibration object from a description: its value and axes decoded on first use."""

    def __init__(self, name: str, kind: str, unit: str, description: str,
                 minimum: float | None, maximum: float | None,
                 decode: Callable[[], tuple[Value, FloatArray | None, FloatArray | None]],
                 check: Callable[[FloatArray], str | None] | None = None,
                 conversion: Conversion | None = None) -> None:
        # Not the dataclass's __init__, which sets field by field through
        # object.__setattr__: one update is several times quicker for 10**5
        # objects.  initial, x and y are left to the cached properties below.
        self.__dict__.update(name=name, kind=kind, unit=unit, description=description,
                             minimum=minimum, maximum=maximum, check=check,
                             _decode=decode, conversion=conversion)

    @functools.cached_property
    def _decoded(self) -> tuple[Value, FloatArray | None, FloatArray | None]:
        decode: Callable[[], tuple[Value, FloatArray | None, FloatArray | None]]
        decode = self.__dict__["_decode"]
        return decode()

    @functools.cached_property
    def initial(self) -> Value:
        return self._decoded[0]

    @functools.cached_property
    def x(self) -> FloatArray | None:
        return self._decoded[1]

    @functools.cached_property
    def y(self) -> FloatArray | None:
        return self._decoded[2]


def load(a2l_path: str, a2l_name: str, resolve: a2l.Resolver,
         image: Image | None) -> Described:
    """Parse the description at host path ``a2l_path`` (``a2l_name`` in messages)."""
    budget = [a2l.MAX_TOTAL_BYTES]
    text = a2l.read_file(a2l_path, a2l_name, budget)
    # Hundreds of thousands of small objects, none of them garbage: the cyclic
    # collector would walk all of them again and again while they are made.
    enabled = gc.isenabled()
    gc.disable()
    try:
        root = a2l.parse(text, a2l_name, a2l_path, resolve, budget)
        return _interpret(root, image)
    finally:
        if enabled:
            gc.enable()


def _interpret(root: Block, image: Image | None) -> Described:
    reporter = Reporter()
    projects = root.blocks("PROJECT")
    if not projects:
        root.source.fail(0, "no /begin PROJECT block: not an ASAM MCD-2 MC description")
    modules = projects[0].blocks("MODULE")
    if not modules:
        projects[0].fail("holds no MODULE block")
    module = modules[0]
    if len(modules) > 1:
        log.info("description %s: %d modules; the sim serves the first, %s",
                 root.source.name, len(modules), module.items[0] if module.items else "")
    if not module.items or isinstance(module.items[0], Block):
        module.fail("needs a name")
    module_name = str(module.items[0])

    groups: dict[str, list[Block]] = {}
    for item in module.items[2:]:
        if isinstance(item, Block):
            groups.setdefault(item.kind, []).append(item)
        # MODULE takes no keywords of its own; stray tokens are left alone.
    for kind in groups:
        if kind not in QUIET_BLOCKS and kind not in _READ_BLOCKS:
            reporter.unknown_keyword(module, kind)

    order = DEFAULT_ORDER
    alignment: dict[str, int] = {}
    for block in groups.get("MOD_COMMON", [])[:1]:
        f = Fields(block, reporter)
        at = f.get("BYTE_ORDER")
        if at is not None:
            order = _byte_order(f, at)
        for _, _, keyword in DATA_TYPES.values():
            at = f.get(keyword)
            if at is not None:
                alignment[keyword] = f.integer(at)

    units: dict[str, str] = {}
    for block in groups.get("UNIT", []):
        f = Fields(block, reporter)
        units[f.name()] = f.text(2)

    tables = _tables(groups, reporter)
    conversions: dict[str, Conversion | str] = {}  # name -> conversion or why left out
    for block in groups.get("COMPU_METHOD", []):
        f = Fields(block, reporter)
        try:
            conversions[f.name()] = _conversion(f, tables, units)
        except Unsupported as exc:
            conversions[f.name()] = str(exc)

    layouts = {}
    for block in groups.get("RECORD_LAYOUT", []):
        f = Fields(block, reporter)
        layouts[f.name()] = _record_layout(f, alignment)

    context = _Context(image, order, conversions, layouts, reporter)
    for block in groups.get("AXIS_PTS", []):
        f = Fields(block, reporter)
        context.axis_pts[f.name()] = context.axis_points(f)

    calibrations: dict[str, CalibrationSpec] = {}
    for block in groups.get("CHARACTERISTIC", []):
        spec = context.characteristic(Fields(block, reporter))
        if spec is not None:
            if spec.name in calibrations:
                block.fail(f"{spec.name!r} is declared twice")
            calibrations[spec.name] = spec

    measurements: dict[str, Measurement] = {}
    for block in groups.get("MEASUREMENT", []):
        m = context.measurement(Fields(block, reporter))
        if m is not None:
            measurements[m.name] = m
    return Described(calibrations, measurements, module_name, reporter.left_out, reporter.unknown)


_READ_BLOCKS = frozenset({"MOD_COMMON", "UNIT", "COMPU_METHOD", "COMPU_TAB", "COMPU_VTAB",
                          "COMPU_VTAB_RANGE", "RECORD_LAYOUT", "AXIS_PTS", "CHARACTERISTIC",
                          "MEASUREMENT"})


def _byte_order(f: Fields, at: int) -> str:
    word = f.word(at)
    if word in AMBIGUOUS_ORDERS:
        f.fail(f"byte order {word} is ambiguous (its meaning changed between versions of "
               "the standard); write MSB_FIRST or MSB_LAST", at)
    if word not in BYTE_ORDERS:
        f.fail(f"unknown byte order {word!r} (MSB_FIRST or MSB_LAST)", at)
    return BYTE_ORDERS[word]


# A conversion table: (kind, entries, default text, default number); entries
# are (raw, physical) for COMPU_TAB, else (low, high, text).
Table = tuple[str, list[Any], Optional[str], Optional[float]]


def _tables(groups: dict[str, list[Block]], reporter: Reporter) -> dict[str, Table]:
    """COMPU_TAB, COMPU_VTAB and COMPU_VTAB_RANGE by name."""
    out: dict[str, Table] = {}
    for kind in ("COMPU_TAB", "COMPU_VTAB", "COMPU_VTAB_RANGE"):
        width = 3 if kind == "COMPU_VTAB_RANGE" else 2
        lead = 3 if kind == "COMPU_VTAB_RANGE" else 4  # name, long identifier, [type,] count
        for block in groups.get(kind, []):
            count = _integer(block.items[lead - 1]) if len(block.items) >= lead else None
            if count is None or count < 1:
                block.fail(f"expects a name, a long identifier, {'' if width == 3 else 'a type, '}"
                           "and the number of entries first", min(lead - 1, len(block.items)))
            end = lead + width * count
            if len(block.items) < end:
                block.fail(f"announces {count} entries but holds fewer", lead - 1)
            f = Fields(block, reporter, end)
            entries: list[Any] = []
            for i in range(lead, end, width):
                if kind == "COMPU_TAB":
                    entries.append((f.number(i), f.number(i + 1)))
                elif kind == "COMPU_VTAB":
                    value = f.number(i)
                    entries.append((value, value, f.text(i + 1)))
                else:
                    entries.append((f.number(i), f.number(i + 1), f.text(i + 2)))
            default_at = f.get("DEFAULT_VALUE")
            default_num = f.get("DEFAULT_VALUE_NUMERIC")
            out[f.name()] = (kind, entries,
                             f.text(default_at) if default_at is not None else None,
                             f.number(default_num) if default_num is not None else None)
    return out


def _conversion(f: Fields, tables: dict[str, Table], units: dict[str, str]) -> Conversion:
    name = f.name()
    kind = f.word(2)
    unit = f.text(4)
    ref = f.get("REF_UNIT")
    if ref is not None:
        unit = units.get(f.word(ref), unit)
    if kind == "IDENTICAL":
        return conversion.identical(name, unit)
    if kind == "LINEAR":
        at = f.get("COEFFS_LINEAR")
        if at is None:
            f.fail(f"{name!r}: LINEAR needs COEFFS_LINEAR a b")
        return conversion.linear(name, unit, f.number(at), f.number(at + 1))
    if kind == "RAT_FUNC":
        at = f.get("COEFFS")
        if at is None:
            f.fail(f"{name!r}: RAT_FUNC needs COEFFS a b c d e f")
        try:
            return conversion.rational(name, unit, [f.number(at + i) for i in range(6)])
        except ValueError as exc:
            f.fail(f"{name!r}: {exc}", at)
    if kind in ("TAB_INTP", "TAB_NOINTP", "TAB_VERB"):
        at = f.get("COMPU_TAB_REF")
        if at is None:
            f.fail(f"{name!r}: {kind} needs COMPU_TAB_REF")
        ref_name = f.word(at)
        if ref_name not in tables:
            f.fail(f"{name!r}: no COMPU_TAB, COMPU_VTAB or COMPU_VTAB_RANGE named {ref_name!r}", at)
        table_kind, entries, default_text, default_number = tables[ref_name]
        if kind == "TAB_VERB":
            if table_kind == "COMPU_TAB":
                f.fail(f"{name!r}: TAB_VERB refers to the numeric table {ref_name!r}", at)
            return conversion.verbal(name, unit, entries, default_text)
        if table_kind != "COMPU_TAB":
            f.fail(f"{name!r}: {kind} refers to the verbal table {ref_name!r}", at)
        return conversion.table(name, unit, entries, kind == "TAB_INTP", default_number)
    if kind == "FORM":
        raise Unsupported("COMPU_METHOD FORM (a formula)")
    f.fail(f"{name!r}: unknown conversion type {kind!r}", 2)


def _record_layout(f: Fields, alignment: dict[str, int]) -> RecordLayout:
    layout = RecordLayout(f.name(), alignment=dict(alignment))
    for keyword, at in f.keywords.items():
        if keyword == "FNC_VALUES":
            mode = f.word(at + 2)
            if mode not in ("COLUMN_DIR", "ROW_DIR"):
                layout.unsupported = f"FNC_VALUES index mode {mode}"
            if f.word(at + 3) != "DIRECT":
                layout.unsupported = f"FNC_VALUES address type {f.word(at + 3)}"
            layout.items.append((f.integer(at), keyword, _data_type(f, at + 1), mode))
        elif keyword.startswith("AXIS_PTS_"):
            if keyword[-1] not in "XY":
                layout.unsupported = f"record layouts with {keyword}"
            if f.word(at + 3) != "DIRECT":
                layout.unsupported = f"{keyword} address type {f.word(at + 3)}"
            layout.items.append((f.integer(at), keyword, _data_type(f, at + 1), f.word(at + 2)))
        elif keyword.startswith("NO_AXIS_PTS_"):
            layout.items.append((f.integer(at), keyword, _data_type(f, at + 1), ""))
        elif keyword.startswith("FIX_NO_AXIS_PTS_"):
            layout.fixed_points[keyword[-1]] = f.integer(at)
        elif keyword == "RESERVED":
            size = f.word(at + 1)
            if size not in RESERVED_SIZES:
                f.fail(f"RESERVED takes BYTE, WORD or LONG, got {size!r}", at + 1)
            layout.items.append((f.integer(at), keyword, size, ""))
        elif keyword.startswith(_SPACERS):
            layout.items.append((f.integer(at), keyword, _data_type(f, at + 1), ""))
        elif keyword.startswith("AXIS_RESCALE_"):
            layout.unsupported = "record layouts with AXIS_RESCALE"
        elif keyword == "STATIC_RECORD_LAYOUT":
            layout.static = True
        elif keyword.startswith("ALIGNMENT_"):
            layout.alignment[keyword] = f.integer(at)
    layout.items.sort()
    return layout


def _data_type(f: Fields, at: int) -> str:
    word = f.word(at)
    if word not in DATA_TYPES:
        f.fail(f"unknown data type {word!r}", at)
    return word


class _Context:
    def __init__(self, image: Image | None, order: str, conversions: dict[str, Conversion | str],
                 layouts: dict[str, RecordLayout], reporter: Reporter) -> None:
        self.image = image
        self.order = order
        self.conversions = conversions
        self.layouts = layouts
        self.reporter = reporter
        self.axis_pts: dict[str, AxisPoints | str] = {}

    def conversion(self, f: Fields, at: int) -> Conversion | str:
        name = f.word(at)
        if name == "NO_COMPU_METHOD":
            return conversion.IDENTITY
        found = self.conversions.get(name)
        if found is None:
            f.fail(f"{f.name()!r}: no COMPU_METHOD named {name!r}", at)
        return found

    def layout(self, f: Fields, at: int) -> RecordLayout:
        name = f.word(at)
        found = self.layouts.get(name)
        if found is None:
            f.fail(f"{f.name()!r}: no RECORD_LAYOUT named {name!r}", at)
        return found

    def object_order(self, f: Fields) -> str | None:
        at = f.get("BYTE_ORDER")
        return None if at is None else _byte_order(f, at)

    def check_address(self, f: Fields, address: int) -> None:
        if self.image is not None and not self.image.contains(address):
            f.fail(f"{f.name()!r}: address 0x{address:X} lies outside the image "
                   f"{self.image.name} ({self.image.span()})", 3 if f.block.kind == "CHARACTERISTIC" else 2)

    def axis_points(self, f: Fields) -> AxisPoints | str:
        name = f.name()
        address = f.integer(2)
        conv = self.conversion(f, 6)
        if isinstance(conv, str):
            return conv
        layout = self.layout(f, 4)
        if layout.unsupported:
            return layout.unsupported
        self.check_address(f, address)
        lower, upper = _limits(f, 8)
        return AxisPoints(name, address, layout.name, conv, f.integer(7), lower, upper,
                          self.object_order(f), f.block)

    def characteristic(self, f: Fields) -> CalibrationSpec | None:
        name = f.name()
        description = f.text(1)
        type_ = f.word(2)
        kind = KINDS.get(type_)
        if kind is None:
            if type_ in ("ASCII", "CUBOID", "CUBE_4", "CUBE_5"):
                self.reporter.leave_out(f"CHARACTERISTIC of type {type_}", name)
                return None
            f.fail(f"{name!r}: unknown characteristic type {type_!r}", 2)
        address = f.integer(3)
        layout = self.layout(f, 4)
        conv = self.conversion(f, 6)
        if isinstance(conv, str):
            self.reporter.leave_out(conv, name)
            return None
        if layout.unsupported:
            self.reporter.leave_out(layout.unsupported, name)
            return None
        if layout.find("FNC_VALUES") is None:
            f.fail(f"{name!r}: record layout {layout.name!r} has no FNC_VALUES", 4)
        lower, upper = _limits(f, 7)
        unit_at = f.get("PHYS_UNIT")
        unit = f.text(unit_at) if unit_at is not None else conv.unit
        order = self.object_order(f) or self.order
        axes: list[Axis] = []
        for block in f.blocks:
            if block.kind == "AXIS_DESCR":
                axis = self.axis(Fields(block, self.reporter), name)
                if isinstance(axis, str):
                    self.reporter.leave_out(axis, name)
                    return None
                axes.append(axis)
        wanted = {"scalar": 0, "curve": 1, "map": 2, "array": 0}[kind]
        if len(axes) != wanted:
            f.fail(f"{name!r}: a {type_} takes {wanted} AXIS_DESCR blocks, got {len(axes)}")
        shape: tuple[int, ...] = ()
        if kind == "array":
            shape = _block_shape(f, name)
        self.check_address(f, address)
        mask_at = f.get("BIT_MASK")
        mask = f.integer(mask_at) if mask_at is not None else None
        if mask is not None and mask <= 0:
            f.fail(f"{name!r}: BIT_MASK must be a positive whole number", mask_at)
        decode = functools.partial(_decode, self, name, kind, address, layout, conv, order,
                                   axes, shape, lower, upper, mask)
        check = _verbal_check(name, conv) if conv.verbal is not None else None
        return DescribedSpec(name, kind, unit, description, lower, upper, decode, check, conv)

    def axis(self, f: Fields, owner: str) -> Axis | str:
        attribute = f.word(0)
        conv = self.conversion(f, 2)
        if isinstance(conv, str):
            return conv
        max_points = f.integer(3)
        if max_points < 1:
            f.fail(f"{owner!r}: an axis needs at least 1 point, got {max_points}", 3)
        lower, upper = _limits(f, 4)
        order = self.object_order(f)
        if attribute == "STD_AXIS":
            return Axis(attribute, conv, max_points, lower, upper, order)
        if attribute == "FIX_AXIS":
            return Axis(attribute, conv, max_points, lower, upper, order, fixed=_fixed_axis(f, owner))
        if attribute == "COM_AXIS":
            at = f.get("AXIS_PTS_REF")
            if at is None:
                f.fail(f"{owner!r}: COM_AXIS needs AXIS_PTS_REF")
            ref = f.word(at)
            points = self.axis_pts.get(ref)
            if points is None:
                f.fail(f"{owner!r}: no AXIS_PTS named {ref!r}", at)
            if isinstance(points, str):
                return points
            return Axis(attribute, points.conversion, points.max_points, points.lower,
                        points.upper, points.order, ref=ref)
        if attribute in ("RES_AXIS", "CURVE_AXIS"):
            return f"axis type {attribute}"
        f.fail(f"{owner!r}: unknown axis type {attribute!r}", 0)

    def measurement(self, f: Fields) -> Measurement | None:
        name = f.name()
        conv = self.conversion(f, 3)
        if isinstance(conv, str):
            self.reporter.leave_out(conv, name)
            return None
        data_type = _data_type(f, 2)
        lower, upper = f.number(6), f.number(7)
        if lower > upper:
            f.fail(f"{name!r}: lower limit {lower:g} is above upper limit {upper:g}", 6)
        unit_at = f.get("PHYS_UNIT")
        unit = f.text(unit_at) if unit_at is not None else conv.unit
        return Measurement(name, f.text(1), unit, conv, data_type, lower, upper)


def _limits(f: Fields, at: int) -> tuple[float, float]:
    """Lower and upper limit; EXTENDED_LIMITS, when given, are the ones writes must keep."""
    lower, upper = f.number(at), f.number(at + 1)
    ext = f.get("EXTENDED_LIMITS")
    if ext is not None:
        lower, upper = f.number(ext), f.number(ext + 1)
        at = ext
    if lower > upper:
        f.fail(f"{f.name()!r}: lower limit {lower:g} is above upper limit {upper:g}", at)
    return lower, upper


def _block_shape(f: Fields, name: str) -> tuple[int, ...]:
    at = f.get("MATRIX_DIM")
    if at is not None:
        dims: list[int] = []
        i = at
        while i < len(f.items) and len(dims) < 3 and _integer(f.items[i]) is not None:
            dims.append(f.integer(i))
            i += 1
        shape = tuple(d for d in dims if d != 1) or (1,)
    else:
        at = f.get("NUMBER")
        if at is None:
            f.fail(f"{name!r}: a VAL_BLK needs NUMBER or MATRIX_DIM")
        shape = (f.integer(at),)
    if any(d < 1 for d in shape) or math.prod(shape) > 1 << 20:
        f.fail(f"{name!r}: VAL_BLK of shape {shape} is not possible", at)
    return shape


def _fixed_axis(f: Fields, owner: str) -> FloatArray:
    at = f.get("FIX_AXIS_PAR")
    if at is not None:
        offset, shift, count = f.number(at), f.integer(at + 1), f.integer(at + 2)
        return np.asarray(offset + np.arange(count) * float(2 ** shift), dtype=np.float64)
    at = f.get("FIX_AXIS_PAR_DIST")
    if at is not None:
        offset, dist, count = f.number(at), f.number(at + 1), f.integer(at + 2)
        return np.asarray(offset + np.arange(count) * dist, dtype=np.float64)
    for block in f.blocks:
        if block.kind == "FIX_AXIS_PAR_LIST":
            values = []
            for i, item in enumerate(block.items):
                value = _number(item)
                if value is None:
                    block.fail(f"expected a number, got {_shown(item)}", i)
                values.append(value)
            return np.array(values, dtype=float)
    f.fail(f"{owner!r}: FIX_AXIS needs FIX_AXIS_PAR, FIX_AXIS_PAR_DIST or FIX_AXIS_PAR_LIST")


def _verbal_check(name: str, conv: Conversion) -> Callable[[FloatArray], str | None]:
    def check(values: FloatArray) -> str | None:
        for value in np.ravel(values):
            if conv.text(float(value), default=False) is None:
                named = ", ".join(f"{lo:g}={t}" if lo == hi else f"{lo:g}..{hi:g}={t}"
                                  for lo, hi, t in conv.verbal or ())
                return f"{value:g} is not in the verbal table {conv.name!r} of {name!r} ({named})"
        return None
    return check


# -- decoding from the image ---------------------------------------------------------

def _decode(ctx: _Context, name: str, kind: str, address: int, layout: RecordLayout,
            conv: Conversion, order: str, axes: list[Axis], shape: tuple[int, ...],
            lower: float, upper: float,
            mask: int | None = None) -> tuple[Value, FloatArray | None, FloatArray | None]:
    """The physical value and axes of a characteristic: from the image, else defaults."""
    points: list[FloatArray | None] = []
    image = ctx.image
    counts: dict[str, int] = {}
    raw_axes: dict[str, FloatArray] = {}
    for letter, axis in zip("XY", axes):
        if axis.kind == "FIX_AXIS":
            assert axis.fixed is not None
            points.append(axis.conversion.physical(axis.fixed))
            counts[letter] = len(axis.fixed)
        elif axis.kind == "COM_AXIS":
            assert axis.ref is not None
            ref = ctx.axis_pts[axis.ref]
            assert not isinstance(ref, str)
            values = _read_axis_pts(ctx, ref) if image is not None else None
            if values is None:
                values = np.linspace(axis.lower, axis.upper, axis.max_points)
            points.append(values)
            counts[letter] = len(values)
        else:
            points.append(None)  # from the characteristic's own record
            counts[letter] = layout.fixed_points.get(letter, axis.max_points)
    if image is not None:
        maxima = {letter: axis.max_points for letter, axis in zip("XY", axes)}
        record = _read_record(ctx, name, address, layout, order, counts, maxima, axes, shape)
        for letter, raw in record.items():
            if letter in "XY":
                raw_axes[letter] = raw
                counts[letter] = len(raw)
    for i, (letter, axis) in enumerate(zip("XY", axes)):
        if points[i] is None:
            if letter in raw_axes:
                points[i] = axis.conversion.physical(raw_axes[letter])
            else:
                points[i] = np.linspace(axis.lower, axis.upper, counts[letter])
    fshape = {"scalar": (), "array": shape}.get(kind) or tuple(counts[c] for c in "XY"[:len(axes)])
    if image is not None:
        raw = record["F"]
        if mask is not None:  # the bits the object owns, shifted down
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
    x = None if not points else points[0]
    y = None if len(points) < 2 else points[1]
    return value, (None if x is None else np.asarray(x, dtype=float)), \
        (None if y is None else np.asarray(y, dtype=float))


def _read_axis_pts(ctx: _Context, ref: AxisPoints) -> FloatArray | None:
    layout = ctx.layouts[ref.layout]
    order = ref.order or ctx.order
    fake = Axis("STD_AXIS", ref.conversion, ref.max_points, ref.lower, ref.upper, order)
    counts = {"X": layout.fixed_points.get("X", ref.max_points)}
    record = _read_record(ctx, ref.name, ref.address, layout, order, counts,
                          {"X": ref.max_points}, [fake], (), axis_only=True)
    raw = record.get("X")
    return None if raw is None else ref.conversion.physical(raw)


def _read_record(ctx: _Context, name: str, address: int, layout: RecordLayout, order: str,
                 counts: dict[str, int], maxima: dict[str, int], axes: list[Axis],
                 shape: tuple[int, ...], axis_only: bool = False) -> dict[str, FloatArray]:
    """Raw values of one record: "X"/"Y" axis points, "F" function values."""
    image = ctx.image
    assert image is not None
    out: dict[str, FloatArray] = {}
    cursor = address
    for _, keyword, data_type, extra in layout.items:
        if keyword == "RESERVED":
            cursor += RESERVED_SIZES[data_type]
            continue
        dtype, size, align_key = DATA_TYPES[data_type]
        align = layout.alignment.get(align_key, 1)
        if align > 1 and cursor % align:
            cursor += align - cursor % align
        axis_order = order
        if keyword.startswith("NO_AXIS_PTS_"):
            n = 1
        elif keyword.startswith("AXIS_PTS_"):
            letter = keyword[-1]
            n = counts.get(letter, 0)
            axis = axes["XY".index(letter)] if "XY".index(letter) < len(axes) else None
            if axis is None or axis.kind != "STD_AXIS":
                _fault(name, f"its record layout {layout.name!r} stores {keyword}, "
                       "but the object has no such axis of its own (STD_AXIS)")
            axis_order = axis.order or order
        elif keyword == "FNC_VALUES":
            if axis_only:
                _fault(name, f"record layout {layout.name!r} of an AXIS_PTS holds FNC_VALUES")
            n = math.prod(shape) if shape else math.prod(counts.get(c, 1) for c in "XY"[:len(axes)])
        else:  # a spacer
            n = 1
        span = n
        if layout.static and keyword.startswith("AXIS_PTS_"):
            span = maxima.get(keyword[-1], n)
        elif layout.static and keyword == "FNC_VALUES" and not shape:
            span = math.prod(maxima.get(c, 1) for c in "XY"[:len(axes)])
        data = image.read(cursor, n * size)
        if data is None:
            _fault(name, f"its {keyword} at 0x{cursor:X} ({n * size} bytes) runs past the "
                   f"data of the image {image.name} ({image.span()})")
        values = np.frombuffer(data, dtype=axis_order + dtype).astype(float)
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
            dims = shape or tuple(counts.get(c, 1) for c in "XY"[:len(axes)])
            if extra == "ROW_DIR" and len(dims) > 1:
                values = values.reshape(dims, order="F").reshape(-1)
            out["F"] = values
    if not axis_only and "F" not in out:
        _fault(name, f"record layout {layout.name!r} has no FNC_VALUES")
    return out


def _fault(name: str, message: str) -> NoReturn:
    raise ConfigError(f"calibration object {name!r}: {message}")


def describe_path(path: str, project: str) -> str:
    rel = os.path.relpath(path, project)
    return rel if not rel.startswith("..") else path


# -- joining a configuration ----------------------------------------------------------

_EMPTY = Described({}, {}, "", {}, {})


def from_config(fail: Callable[[str], NoReturn], module: dict[str, object], project: str) -> Described:
    """The description and image a configuration's module names (nothing without "a2l")."""
    from . import image as _image
    from . import replay

    if "a2l" not in module:
        if "image" in module:
            fail("module.image needs module.a2l, the description that says what the image holds")
        return _EMPTY
    names = {}
    for key in ("a2l", "image"):
        if key in module:
            value = module[key]
            if not isinstance(value, str) or not value.strip():
                fail(f"module.{key} must be a non-empty text (a file in the project folder)")
            names[key] = value
    paths = {}
    for key, written in names.items():
        try:
            paths[key] = replay.project_file(project, written)
        except ConfigError as exc:
            fail(f"module.{key}: {exc}")

    def resolve(written: str, including: str) -> tuple[str, str]:
        path = replay.project_file(project, written, os.path.dirname(including))
        return path, path

    for key, path in paths.items():
        if not os.path.exists(path):
            fail(f"module.{key}: {path}: not found")
    try:
        image = _image.load(paths["image"], paths["image"]) if "image" in paths else None
    except ConfigError as exc:
        fail(f"module.image: {exc}")
    described = load(paths["a2l"], paths["a2l"], resolve, image)
    log.info("description %s: %d calibration objects, %d measurements%s", paths["a2l"],
             len(described.calibrations), len(described.measurements),
             f", values from {paths['image']}" if image else ", no image (default values)")
    return described


def finish_signals(fail: Callable[[str], NoReturn], signals: list[SignalSpecT],
                   described: Described, project: str,
                   calibrations: dict[str, CalibrationSpec]) -> list[SignalSpecT]:
    """Load the recordings that waveforms replay; hold measurements to what they can show.

    The calibration objects a waveform follows are decoded now: a fault in
    the image then shows when the configuration loads, not when a
    recording that depends on it is being written.
    """
    import dataclasses

    from . import replay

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
