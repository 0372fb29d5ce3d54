"""Scenarios, fault sites and misbehaving objects shared by the
fault-injection, fuzz and lifetime tests and the reference-leak check (which
runs outside pytest, on a debug interpreter, so nothing here may import pytest).

A scenario's journey is the list of calls its method makes into the package,
numpy, os and time, each with the traceback entries a failure of that call
leaves: [(call name, [(entry name, line), ...outermost first]), ...], as the
class in plain Python makes them (reference.journey).
"""

import ctypes

import reference

Q = "ostrel.Ostrel."


# ---- what callers and the package may hand the module ------------------


class Boom(Exception):
    pass


class RaisingEq:
    """A recorder state whose comparisons raise."""

    def __init__(self):
        self.exc = Boom("compare")

    def __eq__(self, other):
        raise self.exc

    __ne__ = __eq__
    __hash__ = None


class RaisingBool:
    def __init__(self, exc=None):
        self.exc = exc or Boom("truth")

    def __bool__(self):
        raise self.exc


class S(str):
    """Keywords of a string subclass."""


_call = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.py_object, ctypes.py_object)(
    ("PyObject_Call", ctypes.pythonapi))


def c_call(f, args, kwargs):
    """f(*args, **kwargs) through the C call path, where a dictionary with
    keys that are not strings reaches the callee."""
    return _call(f, args, kwargs)


class Scenario:
    """One method call on one path: the recorder state, whether the instance
    is closed first, and the call, call(o) on the instance, or on the class
    for a scenario that constructs one."""

    def __init__(self, id, call, state=1, closed=False, construct=False):
        self.id = id
        self.call = call
        self.start = dict(state=state, closed=closed, construct=construct)
        self.journey = reference.journey(call, **self.start)

    def __repr__(self):
        return self.id

    def site(self, name):
        """The entries that a failure of the first call named `name` leaves."""
        return next(entries for call, entries in self.journey if call == name)


SCENARIOS = [
    Scenario("constructor", lambda C: C("p", "c"), construct=True),
    Scenario("init", lambda o: o.init()),
    Scenario("close-at-2", lambda o: o.close(), state=2),
    Scenario("close-at-1", lambda o: o.close()),
    Scenario("start_mse", lambda o: o.start_mse()),
    Scenario("start_mse-at-5", lambda o: o.start_mse(), state=5),
    Scenario("start_mse-closed", lambda o: o.start_mse(), closed=True),
    Scenario("stop_mse", lambda o: o.stop_mse()),
    Scenario("stop_mse-at-0", lambda o: o.stop_mse(), state=0),
    Scenario("stop_mse-closed", lambda o: o.stop_mse(), closed=True),
    Scenario("set_log", lambda o: o.set_log("f.mf4")),
    Scenario("set_log-at-0", lambda o: o.set_log("f.mf4"), state=0),
    Scenario("set_log-closed", lambda o: o.set_log("f.mf4"), closed=True),
    Scenario("set_log_name", lambda o: o.set_log_name("run")),
    Scenario("set_log_name-closed", lambda o: o.set_log_name("run"), closed=True),
    Scenario("get_sig", lambda o: o.get_sig("gain")),
    Scenario("get_sig-at-2", lambda o: o.get_sig("curve"), state=2),
    Scenario("get_sig-closed", lambda o: o.get_sig("gain"), closed=True),
    Scenario("set_sig-list", lambda o: o.set_sig("curve", [4.0, 5.0])),
    Scenario("set_sig-list-at-2", lambda o: o.set_sig("curve", [4.0]), state=2),
    Scenario("set_sig-scalar", lambda o: o.set_sig("gain", 2)),
    Scenario("set_sig-scalar-closed", lambda o: o.set_sig("gain", "2.5"), closed=True),
]
BY_ID = {s.id: s for s in SCENARIOS}

# Every call the module makes, once per place it makes it: (scenario, index).
FAULT_SITES = [(s, k) for s in SCENARIOS for k in range(len(s.journey))]


def prepare(tool, scenario, module):
    """The instance (or class) a scenario's call starts from, in `module`."""
    return reference.prepare(tool, module, **scenario.start)
