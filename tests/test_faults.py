"""Fault injection: every call the module makes into the package, numpy, os
and time raises in turn, and the package, the caller and the instance hand
the class objects that misbehave, or lack what it uses.

Each failure must reach the caller as the very exception raised and do what
the class in plain Python does under the same fault: the same calls and no
more, the same traceback entries, the same attributes kept (nothing undone);
and the instance stays usable.
"""

import json
import os
import subprocess
import sys

import pytest

import fake_tool
import ostrel
import reference
from reliability_support import BY_ID, FAULT_SITES, Q, Boom, RaisingBool, RaisingEq


def check(expected, got):
    """ostrel's run did what the plain class's did, and raised (if a fault
    was armed) the very exception armed."""
    assert got.outcome() == expected.outcome()
    if got.armed is not None:
        assert got.error is got.armed


def still_usable(tool, o):
    """A later init opens the tool afresh and a read goes through."""
    tool.calls.clear()
    o.init()
    assert tool.names() == [name for name, _ in BY_ID["init"].journey]
    assert tool.calls[0][2]["project_path"] is o.path
    tool.state = 2
    tool.calls.clear()
    assert o.get_sig("gain") == 1.5
    assert tool.names() == [name for name, _ in BY_ID["get_sig-at-2"].journey]


@pytest.mark.parametrize("scenario,k", FAULT_SITES, ids=[f"{s.id}-{s.journey[k][0]}@{k}" for s, k in FAULT_SITES])
def test_each_call_raising(tool, scenario, k):
    def fault(tool, o, module):
        return tool.fail_at(k, Boom(f"call {k}"))

    expected = reference.expect(scenario.call, fault, **scenario.start)
    got = reference.run(ostrel, scenario.call, fault, tool=tool, **scenario.start)
    assert expected.entries == scenario.journey[k][1]
    check(expected, got)
    o = got.o if isinstance(got.o, ostrel.Ostrel) else ostrel.Ostrel("p", "c")  # a construction that failed
    still_usable(tool, o)


# ---- objects that misbehave, things that are missing --------------------


class RaisingTruthEq:
    """A state that compares without raising, to an answer whose truth raises."""

    def __init__(self):
        self.exc = Boom("truth of answer")

    def __eq__(self, other):
        return RaisingBool(self.exc)

    __ne__ = __eq__
    __hash__ = None


class Raiser:
    """Hands out the exception that the odd objects below raise, fresh for
    each run so that tracebacks do not pile up on a shared object."""
    exc = None

    @classmethod
    def arm(cls, *args):
        cls.exc = Boom("odd object")
        return cls.exc

    @classmethod
    def fire(cls, *args):
        raise cls.exc


class Metaclass(type):
    __str__ = Raiser.fire
    __eq__ = Raiser.fire
    __hash__ = type.__hash__


class OddCalibration(metaclass=Metaclass):
    pass


class ValueRaising:
    value = property(Raiser.fire, Raiser.fire)
    values = property(Raiser.fire, Raiser.fire)


ValueRaising.__module__ = "pyostrel.calibration_object"
ValueRaising.__qualname__ = ValueRaising.__name__ = "ScalarCalibrationObject"


class ArrayRaising(ValueRaising):
    pass


ArrayRaising.__name__ = ArrayRaising.__qualname__ = "ArrayCalibrationObject"


class FloatRaising:
    __float__ = Raiser.fire


class ContainsRaising:
    __contains__ = Raiser.fire


class FormatRaising:
    __format__ = Raiser.fire

    def __contains__(self, item):
        return False


def state(kind):
    def setup(tool, o, module):
        tool.state = kind()
        return tool.state.exc
    return setup


def app_truth(tool, o, module):
    o.app = RaisingBool()
    return o.app.exc


def without(attribute):
    def setup(tool, o, module):
        delattr(o, attribute)
    return setup


def without_global(name):
    def setup(tool, o, module):
        delattr(module, name)  # put back with the fake's other globals
    return setup


def calibration(kind):
    def setup(tool, o, module):
        tool.objects["odd"] = kind()
        return Raiser.arm()
    return setup


def app_without_methods(tool, o, module):
    tool.package.Ostrel = lambda **kwargs: object()


def package_without_application_class(tool, o, module):
    del tool.package.Ostrel


def os_without_path(tool, o, module):
    module.os = type("NoPath", (), {})()


def interrupt_sleep(tool, o, module):
    return tool.fail_at("time.sleep", KeyboardInterrupt())


# site: (setup(tool, o, module) -> the exception it armed or None, recorder state)
SITES = {
    "state-compare-raises": (state(RaisingEq), 1),
    "state-answer-truth-raises": (state(RaisingTruthEq), 1),
    "app-truth-raises": (app_truth, 1),
    **{f"no-{name}": (without(name), 2) for name in ("recoder", "module", "app", "path", "show", "ocf", "log_dir")},
    "app-without-methods": (app_without_methods, 2),
    "package-without-application-class": (package_without_application_class, 2),
    "os-without-path": (os_without_path, 2),
    "calibration-type-str-raises": (calibration(OddCalibration), 2),
    "calibration-value-raises": (calibration(ValueRaising), 2),
    "calibration-values-raises": (calibration(ArrayRaising), 2),
    "argument-raises": (Raiser.arm, 2),
    "sleep-interrupted": (interrupt_sleep, 1),
    **{f"no-global-{name}": (without_global(name), 2) for name in fake_tool.GLOBALS},
}

CALLS = {
    "init": lambda o: o.init(),
    "close": lambda o: o.close(),
    "start_mse": lambda o: o.start_mse(),
    "start_mse-unopened": lambda o: (setattr(o, "app", None), o.start_mse()),
    "stop_mse": lambda o: o.stop_mse(),
    "set_log": lambda o: o.set_log("f"),
    "set_log_name": lambda o: o.set_log_name("x"),
    "set_log_name-contains-raises": lambda o: o.set_log_name(ContainsRaising()),
    "set_log_name-format-raises": lambda o: o.set_log_name(FormatRaising()),
    "get_sig": lambda o: o.get_sig("gain"),
    "get_sig-odd": lambda o: o.get_sig("odd"),
    "set_sig": lambda o: o.set_sig("gain", 1),
    "set_sig-list": lambda o: o.set_sig("curve", [1]),
    "set_sig-odd": lambda o: o.set_sig("odd", 1),
    "set_sig-odd-list": lambda o: o.set_sig("odd", [1]),
    "set_sig-type-compare-raises": lambda o: o.set_sig("gain", OddCalibration()),  # type(val) == list
    "set_sig-float-raises": lambda o: o.set_sig("gain", FloatRaising()),
}

TABLE = [(site, call) for site, calls in {
    "state-compare-raises": "close start_mse stop_mse set_log get_sig set_sig",
    "state-answer-truth-raises": "close start_mse stop_mse set_log get_sig set_sig",
    "app-truth-raises": "close start_mse stop_mse set_log_name get_sig",
    "no-recoder": "close start_mse stop_mse set_log get_sig set_sig",
    "no-module": "get_sig set_sig-list set_sig",
    "no-app": "close",
    "no-path": "init",
    "no-show": "init",
    "no-ocf": "init",
    "no-log_dir": "set_log_name",
    "app-without-methods": "init",
    "package-without-application-class": "init",
    "os-without-path": "set_log_name",
    "calibration-type-str-raises": "get_sig-odd",
    "calibration-value-raises": "get_sig-odd set_sig-odd set_sig-odd-list",
    "calibration-values-raises": "get_sig-odd",
    "argument-raises": "set_sig-type-compare-raises set_sig-float-raises set_log_name-contains-raises "
                       "set_log_name-format-raises",
    "sleep-interrupted": "set_log_name",
    "no-global-pyostrel": "init start_mse-unopened",
    "no-global-time": "stop_mse close",
    "no-global-np": "set_sig-list",
    "no-global-os": "set_log_name",
}.items() for call in calls.split()]


@pytest.mark.parametrize("site,call", TABLE, ids=[f"{site}:{call}" for site, call in TABLE])
def test_misbehaving_or_missing(tool, site, call):
    setup, state = SITES[site]
    expected = reference.expect(CALLS[call], setup, state=state)
    got = reference.run(ostrel, CALLS[call], setup, tool=tool, state=state)
    assert expected.error is not None and expected.entries  # the fault is met inside the class
    check(expected, got)


@pytest.mark.parametrize("result", [(1, 2), "text", None, {"a": 1}])
def test_tolist_result_returned_as_is(opened, tool, result):
    class Values:
        def tolist(self):
            return result

    obj = fake_tool.ArrayCalibrationObject([0])
    obj.values = Values()
    tool.objects["odd"] = obj
    tool.state = 2
    assert opened.get_sig("odd") is result


def guarded(cls):
    """A subclass whose log_name refuses every value but the default."""
    class Guarded(cls):
        @property
        def log_name(self):
            return "kept.mf4"

        @log_name.setter
        def log_name(self, value):
            if value != "Ostrel.mf4":
                raise Boom(value)

    return Guarded


def test_store_of_log_name_rejected(tool):
    def call(cls):
        return guarded(cls)("p", "c").set_log_name("x")

    expected = reference.expect(call, construct=True)
    got = reference.run(ostrel, call, tool=tool, construct=True)
    assert type(expected.error) is Boom and expected.entries
    check(expected, got)


# ---- the run-as-script block -------------------------------------------


def script_block(k=None):
    """The plain class's run-as-script block with call k failing."""
    tool = fake_tool.Tool(state=0)  # no stop, so no real wait
    exc = tool.fail_at(k, RuntimeError(k)) if k is not None else None
    error = reference.run_script(tool)
    assert error is exc
    return {"calls": tool.names(), "entries": reference.entries(error) if error else []}


SCRIPT_SITES = [script_block(k) for k in range(len(script_block()["calls"]))]

RUN_SCRIPT = """
import importlib.util, json, sys
sys.path.insert(0, {tests!r})
import fake_tool
from support import entries
results = []
for k in range({count}):
    tool = fake_tool.Tool(state=0)
    exc = tool.fail_at(k, RuntimeError(k))
    sys.modules["pyostrel"] = tool.package
    spec = importlib.util.find_spec("ostrel")
    module = importlib.util.module_from_spec(spec)
    module.__name__ = "__main__"
    try:
        spec.loader.exec_module(module)
        results.append(None)
    except RuntimeError as e:
        assert e is exc
        results.append({{"calls": tool.names(), "entries": entries(e)}})
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def script_results():
    tests = os.path.dirname(os.path.abspath(__file__))
    code = RUN_SCRIPT.format(tests=tests, count=len(SCRIPT_SITES))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd=tests)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.splitlines()[-1])


@pytest.mark.parametrize("index", range(len(SCRIPT_SITES)),
                         ids=[f"line{s['entries'][0][1]}-{s['calls'][-1]}" for s in SCRIPT_SITES])
def test_each_call_of_the_script_block_raising(script_results, index):
    """Each failure of the run-as-script block fails the import, after the
    start-up entry at the block's line, with the entries of the methods inside."""
    expected = SCRIPT_SITES[index]
    assert expected["entries"][0][0] == "init ostrel"
    result = script_results[index]
    assert result is not None
    assert result["calls"] == expected["calls"]
    assert [tuple(e) for e in result["entries"]] == expected["entries"]


# ---- what a traceback entry is made of, refused or broken ------------------

# A sandbox's audit hook refusing the objects an entry is made of (the code
# object and function made once per line, the generator's frame read for
# every entry), or a stand-in types module handing start-up types that do not
# do what they say.
ENTRY_REFUSED = {
    "hook-code.__new__": "refuse('code.__new__')",
    "hook-function.__new__": "refuse('function.__new__')",
    "hook-object.__getattr__": "refuse('object.__getattr__')",
    "FunctionType-not-callable": "broken_types(FunctionType=None)",
    "TracebackType-not-a-traceback": "broken_types(TracebackType=lambda *args: 'a traceback')",
}

REFUSING = """
import json, sys, types
import fake_tool
import pyostrel  # before any stand-in types: only ostrel's start-up is to meet it
from support import entries

refusing = False  # from the first failure on: start-up makes code objects too

def refuse(event):
    def hook(name, args):
        if refusing and name == event:
            raise {exception}("refused by the sandbox")
    sys.addaudithook(hook)

def broken_types(**attributes):
    stand_in = types.ModuleType("types")
    vars(stand_in).update(vars(types), **attributes)
    sys.modules["types"] = stand_in

{setup}
import ostrel
sys.modules["types"] = types
o = fake_tool.failing_instance(ostrel)

def outcome(call):
    global refusing
    armed = refusing
    try:
        call()
    except BaseException as e:
        refusing = False  # reading a traceback's frames is audited too
        print(json.dumps([type(e).__name__, type(e.__context__).__name__, [name for name, _ in entries(e)]]))
    refusing = armed

calls = [lambda: o.close(1), lambda: o.get_sig("gain"), lambda: o.set_log_dir()]
refusing = True
for call in calls:
    outcome(call)
refusing = False
if {setup!r}.startswith("refuse"):
    for call in calls:
        outcome(call)
"""


@pytest.mark.parametrize("case", ENTRY_REFUSED)
def test_entry_that_cannot_be_made_leaves_the_exception_alone(run_python, case):
    """The failure reaches the caller as it was, without the entry (the plain
    class makes its frames without running code a hook could refuse); once
    the hook lets them through, entries are made again."""
    setup = ENTRY_REFUSED[case]
    proc = run_python(REFUSING.format(setup=setup, exception="RuntimeError"), check=False)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-2000:]}"
    refused = [["TypeError", "NoneType", []], ["AttributeError", "NoneType", []], ["TypeError", "NoneType", []]]
    allowed = [["TypeError", "NoneType", [f"{Q}close"]], ["AttributeError", "NoneType", [f"{Q}get_sig"]],
               ["TypeError", "NoneType", [f"{Q}set_log_dir"]]]
    assert [json.loads(line) for line in proc.stdout.splitlines()] == \
        refused + (allowed if setup.startswith("refuse") else [])


def test_interrupt_while_an_entry_is_made_reaches_the_caller(run_python):
    """A KeyboardInterrupt in Python code that making an entry runs (a signal
    handler inside an audit hook, say) is not swallowed with the entry: it
    goes on, the failure as its context, as it would from the caller's
    except clause."""
    proc = run_python(REFUSING.format(setup="refuse('object.__getattr__')", exception="KeyboardInterrupt"))
    assert [json.loads(line) for line in proc.stdout.splitlines()][:3] == [
        ["KeyboardInterrupt", "TypeError", []], ["KeyboardInterrupt", "AttributeError", []],
        ["KeyboardInterrupt", "TypeError", []]]
