"""Faults on demand: the simulated tool fails where and when a test says.

A fault is armed at a site, one operation of the package (``"recorder.start"``,
``"write:IdleSpeedTarget"``, ...), or as an event that changes the tool's
state (``"device_offline"``, ``"application_ended"``, ``"disk_full"``).  Its
rule says on which call it fires: the next one, every one, the one after N
calls, or the first one once the clock has reached a time.  Nothing fires
unless armed from Python (``pyostrel.sim.faults``) or declared in a
configuration file (``"faults": [...]``); unarmed, every call does exactly
what it does without this module.

Faults armed from Python apply to every application, also those opened
later, until they fire for the last time or are disarmed.  One at a named
calibration object (``"write:IdleSpeedTarget"``) must name an object of a
loaded configuration: it is refused when armed, or the next configuration
loaded is refused while none holds that object.  Faults declared in a
configuration file belong to the application that loaded it and end with it.
"""

import errno
import gc
import logging
import math
import numbers
import weakref
from collections.abc import Callable, Collection, Iterator
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any, NoReturn, Optional

from . import clock as _clock
from .errors import ApplicationEndedError, DeviceOfflineError, RecordingPathError
from .operations import OPERATIONS
from .suggest import it_has

if TYPE_CHECKING:
    from .operations import Session

log = logging.getLogger("pyostrel")

# Events with state; the first two are checked at every call of an
# application, "disk_full" whenever a recording file is written.
EVENTS: dict[str, type[Exception]] = {
    "device_offline": DeviceOfflineError,
    "application_ended": ApplicationEndedError,
    "disk_full": RecordingPathError,
}
# Operations a fault can make fail (operations.OPERATIONS has them all).
CALL_SITES = {site: op for site, op in OPERATIONS.items() if op.armable}


def site_kind(site: str) -> str:
    """The table entry of ``site`` ("read" for "read:Gain"); ValueError if unknown."""
    if not isinstance(site, str):
        raise TypeError(f"a fault site is a text, not {type(site).__name__}")
    kind, colon, name = site.partition(":")
    if kind in CALL_SITES and CALL_SITES[kind].per_object:
        if not colon or not name:
            raise ValueError(f"fault site {site!r} needs a calibration object's name: "
                             f"'{kind}:NAME' (or '{kind}:*' for any)")
        return kind
    if colon or (kind not in CALL_SITES and kind not in EVENTS):
        known = ", ".join([*(s for s, op in CALL_SITES.items() if not op.per_object),
                           *(f"{s}:NAME" for s, op in CALL_SITES.items() if op.per_object),
                           *EVENTS])
        raise ValueError(f"unknown fault site {site!r} (known: {known})")
    return kind


class Fault:
    """One armed fault; :meth:`Faults.arm` makes them."""

    def __init__(self, site: str, error: BaseException | type[BaseException] | None,
                 message: str | None, after: int, at: float | None, always: bool,
                 clock: "_clock.Clock", owner: "Optional[Session]" = None,
                 origin: str = "", expect_fire: bool = True) -> None:
        self.site = site
        self.after = after
        self.at = at
        self.always = always
        # False for one armed only in case: the plugin then does not ask that it fired.
        self.expect_fire = expect_fire
        self.calls = 0  # calls at its site (for events: calls of the application) so far
        self.fired = 0
        self._kind = site_kind(site)
        self._error = error
        self._message = message
        self._armed = True
        self._owner = None if owner is None else weakref.ref(owner)
        # Device time is counted from here: the owner's opening.
        self._started = None if owner is None else owner.started
        self._origin = origin
        self._clock = clock  # the one "at" was meant on, and its reading when armed
        self._armed_at = clock.monotonic()

    @property
    def armed(self) -> bool:
        """True until it has fired for the last time or was disarmed."""
        return self._armed

    @property
    def declared(self) -> bool:
        """True for a fault a configuration file declared, False for one armed from Python."""
        return self._owner is not None

    def disarm(self) -> None:
        """Disarm it; it will not fire again.  Disarming twice does nothing."""
        registry._remove(self, "disarmed")

    def rule(self) -> str:
        """When it fires, in words: "once", "every call", "at 2 s, after 3 calls", ..."""
        parts = []
        owner = None if self._owner is None else self._owner()
        if self.at is not None and owner is not None and self._started is not None:
            parts.append(f"at device time {self.at - self._started:g} s")
        elif self.at is not None:
            parts.append(f"at {self.at:g} s")
        if self.after:
            parts.append(f"after {self.after} call{'s' if self.after != 1 else ''}")
        if not parts:
            return "every call" if self.always else "once"
        return ", ".join(parts) + (", then every call" if self.always else "")

    def __repr__(self) -> str:
        state = f"fired {self.fired}x" if self._armed else "disarmed"
        return f"<Fault {self.site!r} {self.rule()}, {state}>"

    # -- used by the tool --------------------------------------------------

    def _applies_to(self, session: "Optional[Session]") -> bool:
        return self._owner is None or session is not None and self._owner() is session

    def _matches(self, site: str) -> bool:
        if CALL_SITES[self._kind].per_object:
            kind, _, name = site.partition(":")
            return kind == self._kind and self.site.partition(":")[2] in ("*", name)
        return site == self.site

    def _due(self, now: float) -> bool:
        """Count this call; whether the fault fires on it."""
        self.calls += 1
        return self.calls > self.after and (self.at is None or now >= self.at)

    def _fired(self, what: str) -> None:
        self.fired += 1
        log.warning("fault fired: %r %s: %s", self.site, self.rule(), what)
        if not self.always:
            registry._remove(self, None)

    def _exception(self, site: str) -> BaseException:
        if isinstance(self._error, BaseException):
            return self._error
        op = CALL_SITES[self._kind]
        default, text = op.error, op.what
        assert default is not None  # every armable operation names one
        if self._message is not None:
            text = self._message
        elif op.per_object:
            text = f"{text} for calibration object {site.partition(':')[2]!r}"
        message = f"injected fault at {site!r}: {text}"
        return (self._error or default)(message)

    def _moment(self, clock: "_clock.Clock", now: float) -> float:
        """When an event took place: at its time, if it is due on the session's ``clock``."""
        if self.at is None or self._clock is not clock:
            return now
        return min(now, max(self.at, self._armed_at))


@dataclass(frozen=True)
class FaultSpec:
    """A fault as a configuration file declares it; ``at`` is device time."""

    site: str
    after: int = 0
    at: Optional[float] = None
    always: bool = False
    message: Optional[str] = None


class Faults:
    """The faults armed in this process; ``pyostrel.sim.faults`` is the one instance."""

    def __init__(self) -> None:
        self._armed: list[Fault] = []
        # Each application's loaded configuration: its device module and calibration objects.
        self._projects: "weakref.WeakKeyDictionary[Session, tuple[str, Collection[str]]]" = \
            weakref.WeakKeyDictionary()

    def arm(self, site: str, error: BaseException | type[BaseException] | None = None, *,
            message: str | None = None, after: int = 0, at: float | None = None,
            always: bool = False, expect_fire: bool = True) -> Fault:
        """Arm a fault at ``site`` and return it.

        Fires once, on the next call, unless ``after`` lets that many calls
        pass first, ``at`` waits for the first call once the clock reads
        that time (``monotonic()`` of the application's clock, the virtual
        clock in tests) and ``always`` keeps it firing on every call from
        then on.  A call site raises ``error`` (an exception or an exception
        class, given ``message``), by default the exception the table of
        sites names; events have fixed effects and take neither.

        ``expect_fire=False`` marks a fault armed only in case: the pytest
        plugin fails a passed test in which a fault it armed never fired,
        unless so marked.  A site naming a calibration object
        (``"write:NAME"``) is refused (ValueError) while configurations are
        loaded and none holds ``NAME``.
        """
        kind = site_kind(site)
        _check_rule(after, at, always)
        if kind in EVENTS and (error is not None or message is not None):
            raise TypeError(f"{site!r} is an event with a fixed effect: it takes no error or message")
        if error is not None and not (isinstance(error, BaseException)
                                      or isinstance(error, type) and issubclass(error, BaseException)):
            raise TypeError(f"error must be an exception or an exception class, not {error!r}")
        if message is not None and not isinstance(message, str):
            raise TypeError(f"message must be a text, not {type(message).__name__}")
        if not isinstance(expect_fire, bool):
            raise TypeError(f"expect_fire must be True or False, not {expect_fire!r}")
        missing = _missing_object(site, lambda: list(self._projects.values()))
        if missing:
            raise ValueError(f"cannot arm a fault at {site!r}: {missing}")
        fault = Fault(site, error, message, after, None if at is None else float(at), always,
                      _clock.get_clock(), expect_fire=expect_fire)
        self._add(fault)
        return fault

    def disarm(self, what: Fault | str | None = None) -> None:
        """Disarm one fault, every fault at a site (a text), or with no argument all,
        those declared by configuration files included."""
        for fault in list(self._armed):
            if what is None or fault is what or fault.site == what:
                self._remove(fault, "disarmed")

    @property
    def armed(self) -> list[Fault]:
        """The faults that can still fire, in the order they were armed."""
        return list(self._armed)

    def __repr__(self) -> str:
        return f"<Faults: {len(self._armed)} armed>"

    def _add(self, fault: Fault) -> None:
        self._armed.append(fault)
        log.info("fault armed%s: %r %s, raises %s", fault._origin, fault.site, fault.rule(),
                 _effect(fault))

    def _remove(self, fault: Fault, why: str | None) -> None:
        if fault._armed:
            fault._armed = False
            self._armed.remove(fault)
            if why:
                log.info("fault %s: %r %s", why, fault.site, fault.rule())


def _missing_object(site: str,
                    loaded: "Callable[[], list[tuple[str, Collection[str]]]]") -> str:
    """Why none of the configurations ``loaded()`` gives can fire a fault at ``site``;
    "" if one can or none is loaded."""
    kind, _, name = site.partition(":")
    op = CALL_SITES.get(kind)
    if op is None or not op.per_object or name == "*":
        return ""
    projects = loaded()
    if projects and not any(name in names for _, names in projects):
        # An application dropped but not yet collected still counts as loaded.
        gc.collect()
        projects = loaded()
    if not projects or any(name in names for _, names in projects):
        return ""
    modules = sorted({module for module, _ in projects})
    holder = (f"device module {modules[0]!r} has" if len(modules) == 1 else
              f"device modules {', '.join(map(repr, modules))} have")
    every = {n for _, names in projects for n in names}
    return f"{holder} no calibration object named {name!r} ({it_has(name, every)})"


def _effect(fault: Fault) -> str:
    if fault._kind in EVENTS:
        return {"device_offline": "DeviceOfflineError on every later read, write and "
                                  "recording call, until switched online",
                "application_ended": "ApplicationEndedError on every later call",
                "disk_full": "RecordingPathError at the stop (the recording is recovered)",
                }[fault._kind]
    error = fault._error
    if isinstance(error, BaseException):
        return type(error).__name__
    default = CALL_SITES[fault._kind].error
    assert default is not None
    return (error or default).__name__


def _check_rule(after: object, at: object, always: object) -> None:
    if isinstance(after, bool) or not isinstance(after, int) or after < 0:
        raise ValueError(f"after must be a whole number of calls >= 0, not {after!r}")
    if at is not None and (isinstance(at, bool) or not isinstance(at, numbers.Real)
                           or not math.isfinite(at)):
        raise ValueError(f"at must be a finite clock time in seconds, not {at!r}")
    if not isinstance(always, bool):
        raise TypeError(f"always must be True or False, not {always!r}")


registry = Faults()
# The faults that can fire, in one list the tool tests before anything else:
# empty, a call costs one test.
ARMED = registry._armed


@dataclass(frozen=True)
class Event:
    """An event due now, for the session to apply."""

    kind: str         # "device_offline" or "application_ended"
    moment: float     # when it took place, on the session's clock
    reason: str


# -- asked by the session ------------------------------------------------------

def opening() -> None:
    """A fault at "open", before an application is made."""
    if ARMED:
        error = _due_error(None, "open", _clock.get_clock().monotonic())
        if error is not None:
            raise error


def due_events(session: "Session", site: str) -> Iterator[Event]:
    """The events due at the start of operation ``site``, one at a time.

    Each is fired (counted, logged, disarmed if it was for once) when it is
    yielded; the next is judged only after the session has applied it, so a
    device taken offline by one is not taken offline again by another.
    """
    if not ARMED:
        return
    now = session.clock.monotonic()
    for fault in list(ARMED):
        if fault._kind not in ("device_offline", "application_ended") \
                or not fault._applies_to(session) or session.ended:
            continue
        if fault._kind == "device_offline" and not session.device_online:
            continue  # it waits for a device online to drop out
        if fault._due(now):
            moment = fault._moment(session.clock, now)
            reason = f"injected fault {fault.site!r} at {moment:g} s"
            fault._fired(f"noticed at {site}")
            yield Event(fault._kind, moment, reason)


def due_error(session: "Session", site: str) -> BaseException | None:
    """The exception a fault at ``site`` due now makes the call raise, if any."""
    if not ARMED:
        return None
    return _due_error(session, site, session.clock.monotonic())


def recording_write(session: "Session", host: str) -> None:
    """The "disk_full" event, when the recording file ``host`` is about to be written."""
    if not ARMED:
        return
    now = session.clock.monotonic()
    for fault in list(ARMED):
        if fault._kind == "disk_full" and fault._applies_to(session) and fault._due(now):
            fault._fired(f"writing {host!r}")
            raise OSError(errno.ENOSPC, "No space left on device (injected fault 'disk_full')",
                          host)


def _due_error(session: "Optional[Session]", site: str, now: float) -> BaseException | None:
    for fault in list(ARMED):
        if fault._kind in EVENTS or not fault._applies_to(session) or not fault._matches(site):
            continue
        if fault._due(now):
            exc = fault._exception(site)
            fault._fired(f"raising {type(exc).__name__}: {exc}")
            return exc
    return None


def loading(session: "Session", module: str, names: "Collection[str]", source: str) -> None:
    """A configuration is about to replace ``session``'s: refused (ValueError) if it holds no
    object a fault armed from Python names and no other loaded configuration does."""
    def loaded() -> "list[tuple[str, Collection[str]]]":
        return [(module, names), *(project for owner, project in registry._projects.items()
                                   if owner is not session)]

    for fault in list(ARMED):
        if not fault.declared:
            missing = _missing_object(fault.site, loaded)
            if missing:
                raise ValueError(f"configuration {source} refused while fault {fault.site!r} "
                                 f"is armed: {missing}; disarm the fault or correct its site")
    registry._projects[session] = (module, names)


def declare(session: "Session", specs: "tuple[FaultSpec, ...]", source: str) -> None:
    """Arm the faults of a configuration file just loaded, replacing those of the one before."""
    for fault in list(ARMED):
        if fault._owner is not None and fault._owner() is session:
            registry._remove(fault, "disarmed (another configuration file was loaded)")
    for spec in specs:
        at = None if spec.at is None else session.started + spec.at
        registry._add(Fault(spec.site, None, spec.message, spec.after, at, spec.always,
                            session.clock, owner=session, origin=f" by {source}"))


def forget(session: "Session") -> None:
    """An application ended: the faults its configuration declared go with it."""
    for fault in list(ARMED):
        if fault._owner is not None and fault._owner() in (session, None):
            registry._remove(fault, None)
    registry._projects.pop(session, None)


def parse(fail: Callable[[str], NoReturn], value: Any,
          calibrations: "dict[str, Any]") -> tuple[FaultSpec, ...]:
    """The "faults" list of a configuration file; ``fail`` reports a fault in it."""
    if not isinstance(value, list):
        fail("faults must be a list of objects")
    specs = []
    allowed = {"site", "after", "at", "always", "message"}
    for index, entry in enumerate(value):
        where = f"faults[{index}]"
        if not isinstance(entry, dict) or "site" not in entry:
            fail(f"{where} must be an object with a 'site'")
        unknown = sorted(set(entry) - allowed)
        if unknown:
            fail(f"{where} has an unknown key {unknown[0]!r} (allowed: {', '.join(sorted(allowed))})")
        site = entry["site"]
        try:
            kind = site_kind(site)
            _check_rule(entry.get("after", 0), entry.get("at"), entry.get("always", False))
        except (TypeError, ValueError) as exc:
            fail(f"{where}: {exc}")
        if kind == "open":
            fail(f"{where}: 'open' cannot be declared here: the application is open "
                 "before it loads a configuration file")
        name = site.partition(":")[2]
        if kind in CALL_SITES and CALL_SITES[kind].per_object and name != "*" \
                and name not in calibrations:
            fail(f"{where}: no calibration object named {name!r} ({it_has(name, calibrations)})")
        message = entry.get("message")
        if message is not None and (kind in EVENTS or not isinstance(message, str)):
            fail(f"{where}.message must be a text, and only a call site takes one")
        at = entry.get("at")
        if at is not None and at < 0:
            fail(f"{where}.at is device time in seconds, at least 0, not {at!r}")
        specs.append(FaultSpec(site, entry.get("after", 0),
                               None if at is None else float(at),
                               entry.get("always", False), message))
    return tuple(specs)
