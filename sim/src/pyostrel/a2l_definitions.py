"""The shared definitions of a MODULE: byte order, conversions, their tables, record layouts.

Characteristics, axes and measurements refer to these by name.
"""

from __future__ import annotations

from typing import Any, Optional

from . import a2l, a2l_formula, conversion
from .a2l import Block
from .a2l_fields import UINT, Fields, Reporter, parse_integer
from .a2l_keywords import (AMBIGUOUS_ORDERS, BYTE_ORDERS, DATA_TYPES, POINTER_TYPES,
                           RESERVED_SIZES, SPACERS)
from .conversion import Unsupported
from .model import Conversion, RecordLayout


def byte_order(f: Fields, at: int) -> str:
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


def read_tables(groups: dict[str, list[Block]], reporter: Reporter) -> dict[str, Table]:
    """COMPU_TAB, COMPU_VTAB and COMPU_VTAB_RANGE by name."""
    out: dict[str, Table] = {}
    for kind in ("COMPU_TAB", "COMPU_VTAB", "COMPU_VTAB_RANGE"):
        for block in groups.get(kind, []):
            try:
                name, table = _table(block, reporter)
            except a2l.ObjectFault as fault:
                reporter.fault(fault, block)
                continue
            out[name] = table
    return out


def _table(block: Block, reporter: Reporter) -> tuple[str, Table]:
    kind = block.kind
    width = 3 if kind == "COMPU_VTAB_RANGE" else 2
    lead = 3 if kind == "COMPU_VTAB_RANGE" else 4  # name, long identifier, [type,] count
    count = parse_integer(block.items[lead - 1]) if len(block.items) >= lead else None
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
    return f.name(), (kind, entries,
                      f.text(default_at) if default_at is not None else None,
                      f.number(default_num) if default_num is not None else None)


def read_conversion(f: Fields, tables: dict[str, Table], units: dict[str, str],
                    reporter: Reporter) -> Conversion:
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
            left_out = any(ref_name in reporter.faulty_names.get(k, ())
                           for k in ("COMPU_TAB", "COMPU_VTAB", "COMPU_VTAB_RANGE"))
            f.fail(f"{name!r}: no COMPU_TAB, COMPU_VTAB or COMPU_VTAB_RANGE named {ref_name!r}"
                   + (" (it is left out for its fault)" if left_out else ""), at)
        table_kind, entries, default_text, default_number = tables[ref_name]
        if kind == "TAB_VERB":
            if table_kind == "COMPU_TAB":
                f.fail(f"{name!r}: TAB_VERB refers to the numeric table {ref_name!r}", at)
            return conversion.verbal(name, unit, entries, default_text)
        if table_kind != "COMPU_TAB":
            f.fail(f"{name!r}: {kind} refers to the verbal table {ref_name!r}", at)
        return conversion.table(name, unit, entries, kind == "TAB_INTP", default_number)
    if kind == "FORM":
        for block in f.blocks:
            if block.kind == "FORMULA":
                text, inverse = _formula(Fields(block, reporter, 1))
                try:
                    return conversion.formula(name, unit, text, inverse)
                except a2l_formula.FormulaError as exc:
                    block.fail(str(exc), 0)
        f.fail(f"{name!r}: FORM needs a FORMULA block")
    f.fail(f"{name!r}: unknown conversion type {kind!r}", 2)


def _address_type(f: Fields, layout: RecordLayout, keyword: str, at: int) -> None:
    word = f.word(at)
    if word in POINTER_TYPES:
        layout.indirect[keyword] = word
    elif word != "DIRECT":
        f.fail(f"unknown address type {word!r} (DIRECT, PBYTE, PWORD, PLONG, PLONGLONG)", at)


def _formula(f: Fields) -> tuple[str, str | None]:
    at = f.get("FORMULA_INV")
    return f.text(0), (f.text(at) if at is not None else None)


def read_record_layout(f: Fields, alignment: dict[str, int]) -> RecordLayout:
    layout = RecordLayout(f.name(), alignment=dict(alignment))
    for keyword, at in f.keywords.items():
        if keyword == "FNC_VALUES":
            mode = f.word(at + 2)
            if mode not in ("COLUMN_DIR", "ROW_DIR", "ALTERNATE_WITH_X", "ALTERNATE_WITH_Y"):
                layout.unsupported = f"FNC_VALUES index mode {mode}"
            _address_type(f, layout, keyword, at + 3)
            layout.items.append((f.integer(at, UINT), keyword, read_data_type(f, at + 1), mode))
        elif keyword.startswith("AXIS_PTS_"):
            _address_type(f, layout, keyword, at + 3)
            layout.items.append((f.integer(at, UINT), keyword, read_data_type(f, at + 1), f.word(at + 2)))
        elif keyword.startswith("NO_AXIS_PTS_"):
            layout.items.append((f.integer(at, UINT), keyword, read_data_type(f, at + 1), ""))
        elif keyword.startswith("FIX_NO_AXIS_PTS_"):
            layout.fixed_points[keyword[-1]] = f.integer(at, UINT)
        elif keyword == "RESERVED":
            size = f.word(at + 1)
            if size not in RESERVED_SIZES:
                f.fail(f"RESERVED takes BYTE, WORD or LONG, got {size!r}", at + 1)
            layout.items.append((f.integer(at, UINT), keyword, size, ""))
        elif keyword.startswith(SPACERS):
            layout.items.append((f.integer(at, UINT), keyword, read_data_type(f, at + 1), ""))
        elif keyword.startswith("AXIS_RESCALE_"):
            layout.unsupported = "record layouts with AXIS_RESCALE"
        elif keyword == "STATIC_RECORD_LAYOUT":
            layout.static = True
        elif keyword.startswith("ALIGNMENT_"):
            layout.alignment[keyword] = f.integer(at, UINT)
    layout.items.sort()
    fnc = layout.find("FNC_VALUES")
    if fnc is not None and fnc[3].startswith("ALTERNATE") and layout.indirect:
        layout.unsupported = f"{fnc[3]} with indirect addresses"
    return layout


def read_data_type(f: Fields, at: int) -> str:
    word = f.word(at)
    if word not in DATA_TYPES:
        f.fail(f"unknown data type {word!r}", at)
    return word
