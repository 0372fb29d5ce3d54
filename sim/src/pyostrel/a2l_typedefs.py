"""INSTANCE objects of the types a description declares (TYPEDEF_STRUCTURE, TYPEDEF_CHARACTERISTIC).

An instance of a characteristic type is one calibration object at the
instance's address; an instance of a structure is one object per member of
a characteristic type, named as the tools name them: ``inst.member``,
``inst.inner.member``, and for arrays of instances or of components
``inst[0].member``, ``inst.member[1][2]`` (the last index runs fastest in
memory).  Members of measurement, axis and blob types are left out, logged.
"""

from __future__ import annotations

import itertools
import math
from collections.abc import Callable

from . import a2l
from .a2l import Block
from .a2l_fields import ULONG, Fields, Reporter, parse_integer
from .model import CalibrationSpec

# Makes the object of a TYPEDEF_CHARACTERISTIC's fields at (name, address).
MakeCharacteristic = Callable[[Fields, tuple[str, int]], "CalibrationSpec | None"]

MAX_STRUCTURE_DEPTH = 16
MAX_MEMBERS = 1 << 20   # objects one INSTANCE may make


def instances(groups: dict[str, list[Block]], reporter: Reporter,
              make: MakeCharacteristic) -> dict[str, CalibrationSpec]:
    """The calibration objects of every INSTANCE, by name."""
    types: dict[str, Block] = {}
    for kind in ("TYPEDEF_STRUCTURE", "TYPEDEF_CHARACTERISTIC", "TYPEDEF_MEASUREMENT",
                 "TYPEDEF_AXIS", "TYPEDEF_BLOB"):
        for block in groups.get(kind, []):
            if block.items and not isinstance(block.items[0], Block):
                types[str(block.items[0])] = block
    out: dict[str, CalibrationSpec] = {}
    for block in groups.get("INSTANCE", []):
        try:
            f = Fields(block, reporter)
            name = f.name()
            type_name = f.word(2)
            address = f.integer(3, ULONG)
            if any(b.kind == "OVERWRITE" for b in f.blocks):
                reporter.leave_out("INSTANCE with OVERWRITE", name)
                continue
            if f.get("ADDRESS_TYPE") is not None:
                reporter.leave_out("INSTANCE with ADDRESS_TYPE (a pointer to it)", name)
                continue
            found = types.get(type_name)
            if found is None:
                f.fail(f"{name!r}: {reporter.missing('TYPEDEF_STRUCTURE or TYPEDEF_CHARACTERISTIC', type_name)}", 2)
            maker = _Members(reporter, make, types, out)
            for suffix, offset in _elements(f, name, found, reporter):
                maker.member(found, name + suffix, address + offset, 0)
        except a2l.ObjectFault as fault:
            reporter.fault(fault, block)
    return out


class _Members:
    def __init__(self, reporter: Reporter, make: MakeCharacteristic, types: dict[str, Block],
                 out: dict[str, CalibrationSpec]) -> None:
        self.reporter = reporter
        self.make = make
        self.types = types
        self.out = out
        self.made = 0

    def member(self, type_block: Block, name: str, address: int, depth: int) -> None:
        self.made += 1
        if self.made > MAX_MEMBERS:
            type_block.fail(f"an INSTANCE of more than {MAX_MEMBERS:,} members")
        kind = type_block.kind
        if kind == "TYPEDEF_CHARACTERISTIC":
            spec = self.make(Fields(type_block, self.reporter), (name, address))
            if spec is not None:
                if name in self.out:
                    type_block.fail(f"{name!r} is declared twice")
                self.out[name] = spec
            return
        if kind != "TYPEDEF_STRUCTURE":
            self.reporter.leave_out(f"INSTANCE members of a {kind}", name)
            return
        if depth >= MAX_STRUCTURE_DEPTH:
            type_block.fail(f"structures nest more than {MAX_STRUCTURE_DEPTH} deep (or contain "
                            "themselves)")
        for component in (b for b in type_block.items if isinstance(b, Block)):
            if component.kind != "STRUCTURE_COMPONENT":
                continue
            c = Fields(component, self.reporter)
            if c.get("ADDRESS_TYPE") is not None:
                self.reporter.leave_out("STRUCTURE_COMPONENT with ADDRESS_TYPE (a pointer)",
                                        f"{name}.{c.name()}")
                continue
            inner = self.types.get(c.word(1))
            if inner is None:
                c.fail(f"{c.name()!r}: {self.reporter.missing('TYPEDEF_*', c.word(1))}", 1)
            offset = c.integer(2, ULONG)
            for suffix, step in _elements(c, c.name(), inner, self.reporter):
                self.member(inner, f"{name}.{c.name()}{suffix}", address + offset + step,
                            depth + 1)


def _elements(f: Fields, name: str, type_block: Block,
              reporter: Reporter) -> list[tuple[str, int]]:
    """(name suffix, byte offset) of each element: ("", 0) unless MATRIX_DIM makes an array."""
    at = f.get("MATRIX_DIM")
    if at is None:
        return [("", 0)]
    dims: list[int] = []
    i = at
    while i < len(f.items) and len(dims) < 3 and parse_integer(f.items[i]) is not None:
        dims.append(f.integer(i))
        i += 1
    dims = [d for d in dims if d != 1] or [1]   # 1.6 writes three, the unused ones 1
    if any(d < 1 for d in dims) or math.prod(dims) > MAX_MEMBERS:
        f.fail(f"{name!r}: MATRIX_DIM {' '.join(map(str, dims))} is not possible", at)
    if math.prod(dims) == 1:
        return [("", 0)]
    if type_block.kind != "TYPEDEF_STRUCTURE":
        # An array of characteristic type is that type's own block of values.
        reporter.leave_out(f"arrays (MATRIX_DIM) of a {type_block.kind}", name)
        return []
    size = Fields(type_block, reporter).integer(2, ULONG)
    out = []
    for index, flat in zip(itertools.product(*(range(d) for d in dims)), itertools.count()):
        out.append(("".join(f"[{k}]" for k in index), flat * size))
    return out
