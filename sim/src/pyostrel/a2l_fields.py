"""The items of one block read as a keyword table says: positional parameters, then keywords.

Numbers are parsed here, so every reader of a field gets the same bounds and
the same message naming file, line and column.
"""

from __future__ import annotations

import logging
import math
import re
from typing import NoReturn

from . import a2l
from .a2l import Block, Item
from .a2l_keywords import KEYWORDS, POSITIONAL

log = logging.getLogger("pyostrel")


class Reporter:
    """Logs each unknown keyword and each feature left out once per description.

    A faulty object is left out with a WARNING naming its place, unless the
    description is read ``strict``ly: then its fault is the ConfigError.
    """

    def __init__(self, strict: bool = False) -> None:
        self.strict = strict
        self.unknown: dict[str, int] = {}
        self.left_out: dict[str, list[str]] = {}
        self.faulty: dict[str, int] = {}   # "KIND (reason)" -> objects left out for it
        self.faulty_names: dict[str, set[str]] = {}  # kind -> names of those left out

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

    def fault(self, fault: a2l.ObjectFault, block: Block) -> None:
        """A fault of the object ``block`` (or a block inside it): raised when strict,
        else the object is left out."""
        if self.strict:
            raise fault
        name = block.name()
        reason = fault.reason if fault.block is block else f"{fault.block.kind}: {fault.reason}"
        prefix = f"{name!r}: "
        if name is not None and reason.startswith(prefix):
            reason = reason[len(prefix):]
        shown = f" {name!r}" if name is not None else ""
        log.warning("%s: %s%s left out: %s", fault.where, block.kind, shown, reason)
        key = f"{block.kind} ({_REASON_DETAILS.sub('…', reason)})"
        self.faulty[key] = self.faulty.get(key, 0) + 1
        if name is not None:
            self.faulty_names.setdefault(block.kind, set()).add(name)

    def missing(self, kind: str, name: str) -> str:
        """Words for a reference to ``name`` that names no ``kind``."""
        left_out = name in self.faulty_names.get(kind, ())
        return f"no {kind} named {name!r}" + (" (it is left out for its fault)" if left_out else "")

    def summary(self, source: str) -> None:
        """One INFO line: how many objects were left out, and why."""
        parts = [f"{count} {key}" for key, count in self.faulty.items()]
        parts += [f"{len(names)} for {why}" for why, names in self.left_out.items()]
        if parts:
            total = sum(self.faulty.values()) + sum(map(len, self.left_out.values()))
            log.info("description %s: %d object%s left out: %s", source, total,
                     "" if total == 1 else "s", "; ".join(parts))


# Names and numbers in a reason, so that like faults count together.
_REASON_DETAILS = re.compile(r"'[^']*'|\b0x[0-9A-Fa-f]+\b|-?\b\d+(?:\.\d+)?(?:e[-+]?\d+)?\b")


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
                    block.fail(f"unexpected {shown(item)}", i)
                reporter.unknown_keyword(block, item)
                i += 1
                while i < n and not isinstance(items[i], Block) and items[i] not in table:
                    i += 1
                continue
            if arity < 0:  # MATRIX_DIM: the numbers that follow, at most three
                arity = 0
                while arity < 3 and i + 1 + arity < n and is_number(items[i + 1 + arity]):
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
            self.block.fail(f"expected a string in quotes, got {shown(item)}", index)
        return a2l.unquote(item)

    def word(self, index: int) -> str:
        item = self.items[index]
        if isinstance(item, Block) or item[0] == '"':
            self.block.fail(f"expected a name, got {shown(item)}", index)
        return item

    def number(self, index: int) -> float:
        item = self.items[index]
        value = parse_number(item)
        if value is None:
            self.block.fail(f"expected a number, got {shown(item)}", index)
        return value

    def integer(self, index: int, bounds: tuple[int, int] = (-(1 << 63), (1 << 64) - 1)) -> int:
        """A whole number within ``bounds`` (the range of its type in the standard)."""
        item = self.items[index]
        value = parse_integer(item)
        if value is None:
            self.block.fail(f"expected a whole number, got {shown(item)}", index)
        low, high = bounds
        if not low <= value <= high:
            self.block.fail(f"{shown(item)} lies outside {_range(bounds)}", index)
        return value

    def name(self) -> str:
        return self.word(0)

    def get(self, keyword: str) -> int | None:
        return self.keywords.get(keyword)

    def fail(self, message: str, index: int | None = None) -> NoReturn:
        self.block.fail(message, index)


# The standard's integer types, as its fields use them.
UINT = (0, 0xFFFF)
INT = (-0x8000, 0x7FFF)
ULONG = (0, 0xFFFFFFFF)
MASK = (0, (1 << 64) - 1)  # a BIT_MASK over an A_UINT64


def _range(bounds: tuple[int, int]) -> str:
    low, high = bounds
    return (f"0..0x{high:X}" if low == 0 and high > 0xFFFF else f"{low}..{high}")


def _prefix_tokens(items: list[Item]) -> list[Item]:
    out: list[Item] = []
    for item in items:
        if isinstance(item, Block):
            break
        out.append(item)
    return out


def shown(item: Item) -> str:
    if isinstance(item, Block):
        return f"the block {item.kind}"
    return repr(item if len(item) <= 40 else item[:30] + "...")


def parse_integer(text: Item) -> int | None:
    if isinstance(text, Block):
        return None
    try:
        return int(text, 0) if text[:2].lower() in ("0x", "-0", "+0") else int(text)
    except ValueError:
        return None


def parse_number(text: Item) -> float | None:
    if isinstance(text, Block):
        return None
    try:
        value = float(text)
    except ValueError:
        whole = parse_integer(text)
        try:
            return None if whole is None else float(whole)
        except OverflowError:  # a hex number beyond any float
            return None
    return value if math.isfinite(value) else None


def is_number(text: Item) -> bool:
    return parse_number(text) is not None
