"""Time sources of the simulated tool.

An application takes the current default clock when it is created and keeps
it for its whole life, so every timestamp of one tool session comes from one
source.  The default is the wall clock unless ``OSTREL_SIM_CLOCK=virtual`` is
set when the package is imported, or :func:`use_clock` installs another one.
"""

import math
import numbers
import os
import time as _time
from typing import Protocol

# Wall-clock time that a virtual clock reports at its zero point, so that
# recording headers are reproducible (2024-01-01T00:00:00Z).
VIRTUAL_EPOCH = 1704067200.0


class Clock(Protocol):
    """What a clock offers; :func:`use_clock` takes any object that has it."""

    def monotonic(self) -> float: ...

    def time(self) -> float: ...

    def sleep(self, seconds: float) -> None: ...


class RealClock:
    """The host's clocks: recordings take as long as the script waits."""

    def monotonic(self) -> float:
        return _time.monotonic()

    def time(self) -> float:
        return _time.time()

    def sleep(self, seconds: float) -> None:
        _time.sleep(seconds)

    def __repr__(self) -> str:
        return "RealClock()"


class VirtualClock:
    """A clock that only moves when told to.

    ``sleep(s)`` returns at once and advances the clock by ``s`` seconds, so a
    script that waits through this object records exactly that span without
    waiting.  It has the ``sleep`` of the ``time`` module and can stand in for
    it wherever only ``sleep`` is used.
    """

    def __init__(self, start: float = 0.0, epoch: float = VIRTUAL_EPOCH) -> None:
        self._now = float(start)
        self._epoch = float(epoch)

    def monotonic(self) -> float:
        return self._now

    def time(self) -> float:
        return self._epoch + self._now

    def sleep(self, seconds: float) -> None:
        if not isinstance(seconds, numbers.Real):
            raise TypeError(f"sleep() takes a number of seconds, not {type(seconds).__name__}")
        seconds = float(seconds)
        if math.isnan(seconds):
            raise ValueError("Invalid value NaN (not a number)")
        if seconds < 0:
            raise ValueError("sleep length must be non-negative")
        self._now += seconds

    advance = sleep

    def __repr__(self) -> str:
        return f"VirtualClock(now={self._now!r})"


def _initial_clock() -> Clock:
    choice = os.environ.get("OSTREL_SIM_CLOCK", "").strip().lower()
    if choice in ("", "real"):
        return RealClock()
    if choice == "virtual":
        return VirtualClock()
    raise ValueError(
        f"OSTREL_SIM_CLOCK must be 'real' or 'virtual', not {choice!r}")


_default: Clock = _initial_clock()


def get_clock() -> Clock:
    """Return the clock that applications created from now on will use."""
    return _default


def use_clock(clock: Clock) -> Clock:
    """Make ``clock`` the default for applications created from now on.

    Returns the previous default so that callers can restore it.  The object
    needs ``monotonic()``, ``time()`` and ``sleep(seconds)``.
    """
    global _default
    for name in ("monotonic", "time", "sleep"):
        if not callable(getattr(clock, name, None)):
            raise TypeError(f"a clock needs a callable {name}(), got {clock!r}")
    previous, _default = _default, clock
    return previous
