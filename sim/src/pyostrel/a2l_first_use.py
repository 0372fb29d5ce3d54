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
from typing import Any, Generic, TypeVar

from . import a2l
from .a2l_fields import Reporter
from .errors import ConfigError
from .model import CalibrationSpec, Measurement

T = TypeVar("T")


class Reading(Generic[T]):
    """One object's block and how to read it: the result, or the fault, kept."""

    __slots__ = ("block", "read", "reporter", "result", "fault")

    def __init__(self, block: a2l.Block, read: Callable[[a2l.Block], T | None],
                 reporter: Reporter) -> None:
        self.block = block
        self.read = read
        self.reporter = reporter
        self.result: T | None = None
        self.fault: ConfigError | None = None

    def get(self) -> T | None:
        """The object, or None when a feature it needs is left out (logged once per feature)."""
        if self.fault is not None:
            raise self.fault
        if self.result is None and self.read is not None:
            read, self.read = self.read, None  # type: ignore[assignment]
            try:
                self.result = read(self.block)
            except a2l.ObjectFault as fault:
                self.reporter.fault(fault, self.block)  # the WARNING, as a load would give it
                self.fault = fault
                raise
        return self.result


class FirstUseSpec(CalibrationSpec):
    """A CHARACTERISTIC whose body is read when any of its attributes but the name is asked for."""

    def __init__(self, name: str, reading: Reading[CalibrationSpec]) -> None:
        self.__dict__.update(name=name, _reading=reading)

    def _spec(self) -> CalibrationSpec:
        reading: Reading[CalibrationSpec] = self.__dict__["_reading"]
        spec = reading.get()
        if spec is None:
            why = next((why for why, names in reading.reporter.left_out.items()
                        if self.name in names), "a feature the sim does not read")
            raise ConfigError(f"calibration object {self.name!r} is left out: {why} is not read")
        return spec

    def __getattr__(self, attr: str) -> Any:
        if attr.startswith("__"):
            raise AttributeError(attr)
        return getattr(self._spec(), attr)


# The dataclass's fields with defaults are class attributes, which would
# answer before __getattr__: each is asked of the object read instead.
for _field in dataclasses.fields(CalibrationSpec):
    if _field.name != "name":
        setattr(FirstUseSpec, _field.name,
                property(lambda self, _n=_field.name: getattr(self._spec(), _n)))


class FirstUseMeasurements(Mapping[str, Measurement]):
    """The MEASUREMENTs by name; each is read when first asked for.

    Its names are those declared; one left out for a feature the sim does not
    read is a KeyError when asked for, one whose content is faulty its
    ConfigError.
    """

    def __init__(self) -> None:
        self._readings: dict[str, Reading[Measurement]] = {}

    def add(self, name: str, block: a2l.Block, read: Callable[[a2l.Block], Measurement | None],
            reporter: Reporter) -> None:
        self._readings[name] = Reading(block, read, reporter)

    def __getitem__(self, name: str) -> Measurement:
        found = self._readings[name].get()
        if found is None:
            raise KeyError(name)
        return found

    def __iter__(self) -> Iterator[str]:
        return iter(self._readings)

    def __len__(self) -> int:
        return len(self._readings)

    def __contains__(self, name: object) -> bool:
        return name in self._readings
