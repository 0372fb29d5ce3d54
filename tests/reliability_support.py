"""Fault sites, call journeys and misbehaving objects shared by the
fault-injection, fuzz and lifetime tests and the reference-leak check (which
runs outside pytest, on a debug interpreter, so nothing here may import pytest).

A journey is the list of calls a method makes into the package, numpy, os and
time on one path, each with the traceback entries a failure of that call must
leave: [(call name, [(entry name, line), ...outermost first]), ...].
"""

import ctypes
import importlib



def _ostrel():
    # Imported on use: a script that loads the module as the main program
    # takes the fake from here first.
    return importlib.import_module("ostrel")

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


def steps(method, *items):
    """A method's journey from its own calls, (call name, line), and the
    journeys of the methods it calls, (line, journey)."""
    out = []
    for first, second in items:
        if isinstance(first, str):
            out.append((first, [(Q + method, second)]))
        else:
            out += [(name, [(Q + method, first)] + chain) for name, chain in second]
    return out


INIT = steps("init", ("pyostrel.Ostrel", 19), ("app.load_ocf_file", 24), ("app.get_recorder_by_index", 25),
             ("app.get_module_by_index", 26), ("module.switch_ecu_on_offline", 27))
CONSTRUCT = steps("__init__", (16, INIT))

_START_CALLS = (("recorder.get_state", 46), ("recorder.start", 49), ("app.start_data_acquisition", 50))
START = steps("start_mse", *_START_CALLS)
START_CLOSED = steps("start_mse", (44, INIT), *_START_CALLS)
START_AT_5 = steps("start_mse", ("recorder.get_state", 46))

_STOP_CALLS = (("recorder.get_state", 55), ("recorder.stop", 58), ("time.sleep", 59),
               ("app.stop_data_acquisition", 60))
STOP = steps("stop_mse", *_STOP_CALLS)
STOP_CLOSED = steps("stop_mse", (54, INIT), *_STOP_CALLS)
STOP_AT_0 = steps("stop_mse", ("recorder.get_state", 55))

CLOSE_AT_2 = steps("close", ("recorder.get_state", 65), (66, STOP), ("app.exit", 68))
CLOSE_OTHER = steps("close", ("recorder.get_state", 65), ("app.exit", 68))


def set_log(stop):
    return steps("set_log", (30, stop), ("recorder.set_mdf_filename", 31))


def set_log_name(stop):
    return steps("set_log_name", ("os.path.join", 39), (40, set_log(stop)))


def get_sig(start):
    head = [("recorder.get_state", 72)] + ([(73, start)] if start else [])
    return steps("get_sig", *head, ("module.get_calibration_object", 74))


def set_sig(start, array):
    head = [("recorder.get_state", 81)] + ([(82, start)] if start else [])
    tail = [("np.array", 84), ("module.get_calibration_object", 84)] if array else \
        [("module.get_calibration_object", 86)]
    return steps("set_sig", *head, *tail)


class Scenario:
    """One method call on one path: the recorder state, whether the instance
    is closed first, the call, its journey, and attributes the call stores
    before its first call into the package (kept whatever fails later)."""

    def __init__(self, id, call, journey, state=1, closed=False, stores=None, construct=False):
        self.id = id
        self.call = call
        self.journey = journey
        self.state = state
        self.closed = closed
        self.stores = stores or {}
        self.construct = construct  # the call builds the instance itself

    def __repr__(self):
        return self.id


SCENARIOS = [
    Scenario("constructor", lambda o: _ostrel().Ostrel("p", "c"), CONSTRUCT, construct=True),
    Scenario("init", lambda o: o.init(), INIT),
    Scenario("close-at-2", lambda o: o.close(), CLOSE_AT_2, state=2),
    Scenario("close-at-1", lambda o: o.close(), CLOSE_OTHER),
    Scenario("start_mse", lambda o: o.start_mse(), START),
    Scenario("start_mse-at-5", lambda o: o.start_mse(), START_AT_5, state=5),
    Scenario("start_mse-closed", lambda o: o.start_mse(), START_CLOSED, closed=True),
    Scenario("stop_mse", lambda o: o.stop_mse(), STOP),
    Scenario("stop_mse-at-0", lambda o: o.stop_mse(), STOP_AT_0, state=0),
    Scenario("stop_mse-closed", lambda o: o.stop_mse(), STOP_CLOSED, closed=True),
    Scenario("set_log", lambda o: o.set_log("f.mf4"), set_log(STOP)),
    Scenario("set_log-at-0", lambda o: o.set_log("f.mf4"), set_log(STOP_AT_0), state=0),
    Scenario("set_log-closed", lambda o: o.set_log("f.mf4"), set_log(STOP_CLOSED), closed=True),
    Scenario("set_log_name", lambda o: o.set_log_name("run"), set_log_name(STOP), stores={"log_name": "run.mf4"}),
    Scenario("set_log_name-closed", lambda o: o.set_log_name("run"), set_log_name(STOP_CLOSED), closed=True,
             stores={"log_name": "run.mf4"}),
    Scenario("get_sig", lambda o: o.get_sig("gain"), get_sig(START)),
    Scenario("get_sig-at-2", lambda o: o.get_sig("curve"), get_sig(None), state=2),
    Scenario("get_sig-closed", lambda o: o.get_sig("gain"), get_sig(START_CLOSED), closed=True),
    Scenario("set_sig-list", lambda o: o.set_sig("curve", [4.0, 5.0]), set_sig(START, array=True)),
    Scenario("set_sig-list-at-2", lambda o: o.set_sig("curve", [4.0]), set_sig(None, array=True), state=2),
    Scenario("set_sig-scalar", lambda o: o.set_sig("gain", 2), set_sig(START, array=False)),
    Scenario("set_sig-scalar-closed", lambda o: o.set_sig("gain", "2.5"), set_sig(START_CLOSED, array=False),
             closed=True),
]

# Every call the module makes, once per place it makes it: (scenario, index).
FAULT_SITES = [(s, k) for s in SCENARIOS for k in range(len(s.journey))]


def prepare(tool, scenario):
    """The instance a scenario starts from (None when the call constructs
    it), with the log cleared and the scenario's recorder state set."""
    tool.state = scenario.state
    o = None
    if not scenario.construct:
        o = _ostrel().Ostrel("p", "c")
        if scenario.closed:
            o.close()
    tool.calls.clear()
    return o


ATTRIBUTES = ("path", "ocf", "show", "app", "log_dir", "log_name", "recoder", "module")
MISSING = object()


def snapshot(o):
    return {name: vars(o).get(name, MISSING) for name in ATTRIBUTES}


def expected_after_failure(tool, scenario, before, done):
    """The attributes a call that failed after the calls `done` must leave:
    whatever was stored before the failing statement keeps its new value and
    nothing else changes. init stores the application object, the recorder
    and the device module from the calls that return them."""
    expected = dict(before, **scenario.stores)
    if "pyostrel.Ostrel" in done:
        app = tool.apps[-1]
        expected["app"] = app
        if "app.get_recorder_by_index" in done:
            expected["recoder"] = app.recorder
        if "app.get_module_by_index" in done:
            expected["module"] = app.module
    return expected
