"""Calibration objects and measurements of a description, each read on its first use.

A tolerant load checks the syntax of the whole text and finds each object's
place and name (:class:`pyostrel.a2l.DeferredBlock`); what an object's body
says is read when the object is first used.  A fault of the object's own
content then surfaces there, as that object's ConfigError (file, line,
column), logged once as a WARNING as at load.
"""

from __future__ import annotations

import dataclasses
from collections.abc import Callable, Iterator, Mapping
from typing import Any, TypeVar, Union

from . import a2l
from .a2l_fields import Reporter
from .errors import ConfigError
from .model import CalibrationSpec, Measurement

T = TypeVar("T")
# What reading one object gave: the object, None (left out for a feature the
# sim does not read), or its fault.
Outcome = Union[T, None, ConfigError]


def read_once(block: a2l.Block, read: Callable[[a2l.Block], T | None],
              reporter: Reporter) -> Outcome[T]:
    try:
        return read(block)
    except a2l.ObjectFault as fault:
        reporter.fault(fault, block)  # the WARNING, as a load would give it
        return fault


class FirstUseSpec(CalibrationSpec):
    """A CHARACTERISTIC whose body is read when any of its attributes but the name is asked for."""

    def __init__(self, name: str, block: a2l.Block,
                 read: Callable[[a2l.Block], CalibrationSpec | None], reporter: Reporter) -> None:
        self.__dict__.update(name=name, _block=block, _read=read, _reporter=reporter)

    def read(self) -> CalibrationSpec:
        """The object read from its block (once), or its ConfigError."""
        state = self.__dict__
        if "_outcome" not in state:
            state["_outcome"] = read_once(state["_block"], state["_read"], state["_reporter"])
        outcome = state["_outcome"]
        if isinstance(outcome, ConfigError):
            raise outcome
        if outcome is None:
            reporter: Reporter = state["_reporter"]
            why = next((why for why, names in reporter.left_out.items() if self.name in names),
                       "a feature the sim does not read")
            raise ConfigError(f"calibration object {self.name!r} is left out: {why} is not read")
        assert isinstance(outcome, CalibrationSpec)
        return outcome

    def __getattr__(self, attr: str) -> Any:
        if attr.startswith("__"):
            raise AttributeError(attr)
        return getattr(self.read(), attr)

    def __repr__(self) -> str:
        try:  # shown in logs and assertion messages: never the error itself
            return repr(self.read())
        except ConfigError as exc:
            return f"<calibration object {self.name!r}: {exc}>"


def _asked_of_the_object_read(field: str) -> property:
    def get(self: FirstUseSpec) -> Any:
        return getattr(self.read(), field)
    return property(get)


# The dataclass's fields with defaults are class attributes, which would
# answer before __getattr__: each is asked of the object read instead.
for _field in dataclasses.fields(CalibrationSpec):
    if _field.name != "name":
        setattr(FirstUseSpec, _field.name, _asked_of_the_object_read(_field.name))


class FirstUseMeasurements(Mapping[str, Measurement]):
    """The MEASUREMENTs by name; each is read when first asked for.

    Its names are those declared; one left out for a feature the sim does not
    read is a KeyError when asked for, one whose content is faulty its
    ConfigError.
    """

    def __init__(self, read: Callable[[a2l.Block], Measurement | None], reporter: Reporter) -> None:
        self.blocks: dict[str, a2l.Block] = {}
        self._read = read
        self._reporter = reporter
        self._outcomes: dict[str, Outcome[Measurement]] = {}

    def __getitem__(self, name: str) -> Measurement:
        if name not in self._outcomes:
            self._outcomes[name] = read_once(self.blocks[name], self._read, self._reporter)
        outcome = self._outcomes[name]
        if isinstance(outcome, ConfigError):
            raise outcome
        if outcome is None:
            raise KeyError(name)
        return outcome

    def __iter__(self) -> Iterator[str]:
        return iter(self.blocks)

    def __len__(self) -> int:
        return len(self.blocks)

    def __contains__(self, name: object) -> bool:
        return name in self.blocks
