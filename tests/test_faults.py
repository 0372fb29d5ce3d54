"""Fault injection: every call the module makes into the package, numpy, os
and time raises in turn, and the package hands back objects that misbehave.

Each failure must reach the caller as the very exception raised, carry exactly
the module's traceback entries of the failure tables, stop at the failing
call, undo nothing, and leave the instance usable.
"""

import pytest

import fake_tool
import ostrel
from reliability_support import (CLOSE_OTHER, CONSTRUCT, FAULT_SITES, START, STOP_AT_0, Boom, Q, RaisingBool,
                                 RaisingEq, expected_after_failure, prepare, set_log_name, snapshot)
from support import entries


def still_usable(tool, o):
    """A later init opens the tool afresh and a read goes through."""
    tool.calls.clear()
    o.init()
    assert tool.calls == fake_tool.init_calls(o.path, o.ocf, o.show)
    tool.state = 2
    tool.calls.clear()
    assert o.get_sig("gain") == 1.5
    assert tool.names() == ["recorder.get_state", "module.get_calibration_object"]


@pytest.mark.parametrize("scenario,k", FAULT_SITES, ids=[f"{s.id}-{s.journey[k][0]}@{k}" for s, k in FAULT_SITES])
def test_each_call_raising(tool, scenario, k):
    o = prepare(tool, scenario)
    before = snapshot(o) if o is not None else None
    exc = tool.fail_at(k, Boom(f"call {k}"))
    with pytest.raises(Boom) as info:
        scenario.call(o)
    assert info.value is exc
    names = [name for name, _ in scenario.journey]
    assert tool.names() == names[:k + 1]
    assert entries(info.value) == scenario.journey[k][1]
    if o is None:  # a failed construction: no instance, and the tool was not ended
        assert "app.exit" not in tool.names()
        o = ostrel.Ostrel("p", "c")
    else:
        assert snapshot(o) == expected_after_failure(tool, scenario, before, names[:k])
    still_usable(tool, o)


def test_base_exceptions_pass_unchanged(opened, tool):
    """Not only Exception: an interrupt inside a nested call passes through."""
    tool.state = 1
    exc = tool.fail_at("time.sleep", KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt) as info:
        opened.set_log_name("x")
    assert info.value is exc
    assert entries(info.value) == [(Q + "set_log_name", 40), (Q + "set_log", 30), (Q + "stop_mse", 59)]
    assert tool.names()[-1] == "time.sleep"


# ---- objects that misbehave --------------------------------------------


class RaisingTruthEq:
    """A state that compares without raising, to an answer whose truth raises."""

    def __init__(self):
        self.exc = Boom("truth of answer")

    def __eq__(self, other):
        return RaisingBool(self.exc)

    __ne__ = __eq__
    __hash__ = None


def install_state(tool, state):
    tool.state = state
    return state.exc


def install_app_truth(tool, o):
    o.app = RaisingBool()
    return o.app.exc


STATE_CASES = [
    # (call, expected entries)
    (lambda o: o.close(), [(Q + "close", 65)]),
    (lambda o: o.start_mse(), [(Q + "start_mse", 46)]),
    (lambda o: o.stop_mse(), [(Q + "stop_mse", 55)]),
    (lambda o: o.set_log("f"), [(Q + "set_log", 30), (Q + "stop_mse", 55)]),
    (lambda o: o.get_sig("gain"), [(Q + "get_sig", 72)]),
    (lambda o: o.set_sig("gain", 1), [(Q + "set_sig", 81)]),
]


@pytest.mark.parametrize("state_type", [RaisingEq, RaisingTruthEq])
@pytest.mark.parametrize("call,expected", STATE_CASES, ids=["close", "start_mse", "stop_mse", "set_log",
                                                            "get_sig", "set_sig"])
def test_state_whose_comparison_raises(opened, tool, state_type, call, expected):
    exc = install_state(tool, state_type())
    before = snapshot(opened)
    with pytest.raises(Boom) as info:
        call(opened)
    assert info.value is exc
    assert entries(info.value) == expected
    assert tool.names()[-1] == "recorder.get_state"
    assert snapshot(opened) == before


@pytest.mark.parametrize("call,expected", [
    (lambda o: o.close(), [(Q + "close", 63)]),
    (lambda o: o.start_mse(), [(Q + "start_mse", 43)]),
    (lambda o: o.stop_mse(), [(Q + "stop_mse", 53)]),
    (lambda o: o.set_log_name("x"), [(Q + "set_log_name", 40), (Q + "set_log", 30), (Q + "stop_mse", 53)]),
    (lambda o: o.get_sig("gain"), [(Q + "get_sig", 73), (Q + "start_mse", 43)]),
], ids=["close", "start_mse", "stop_mse", "set_log_name", "get_sig"])
def test_application_whose_truth_test_raises(opened, tool, call, expected):
    tool.state = 1
    exc = install_app_truth(tool, opened)
    with pytest.raises(Boom) as info:
        call(opened)
    assert info.value is exc
    assert entries(info.value) == expected
    assert "app.exit" not in tool.names() and "pyostrel.Ostrel" not in tool.names()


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


@pytest.mark.parametrize("attribute,call,expected", [
    ("recoder", lambda o: o.close(), [("close", 65)]),
    ("recoder", lambda o: o.start_mse(), [("start_mse", 46)]),
    ("recoder", lambda o: o.stop_mse(), [("stop_mse", 55)]),
    ("recoder", lambda o: o.set_log("f"), [("set_log", 30), ("stop_mse", 55)]),
    ("recoder", lambda o: o.get_sig("gain"), [("get_sig", 72)]),
    ("recoder", lambda o: o.set_sig("gain", 1), [("set_sig", 81)]),
    ("module", lambda o: o.get_sig("gain"), [("get_sig", 74)]),
    ("module", lambda o: o.set_sig("curve", [1]), [("set_sig", 84)]),
    ("module", lambda o: o.set_sig("gain", 1), [("set_sig", 86)]),
    ("app", lambda o: o.close(), [("close", 63)]),
    ("path", lambda o: o.init(), [("init", 20)]),
    ("show", lambda o: o.init(), [("init", 21)]),
    ("ocf", lambda o: o.init(), [("init", 24)]),
    ("log_dir", lambda o: o.set_log_name("x"), [("set_log_name", 39)]),
])
def test_missing_instance_attribute(opened, tool, attribute, call, expected):
    tool.state = 2
    delattr(opened, attribute)
    with pytest.raises(AttributeError, match=attribute) as info:
        call(opened)
    assert entries(info.value) == [(Q + name, line) for name, line in expected]


def test_app_missing_mid_init_keeps_what_was_stored(opened, tool):
    """An application object without the package's methods fails on line
    24, and stays stored."""
    bare = object()
    tool.package.Ostrel = lambda **kwargs: bare
    with pytest.raises(AttributeError, match="load_ocf_file") as info:
        opened.init()
    assert entries(info.value) == [(Q + "init", 24)]
    assert opened.app is bare


def test_package_without_application_class(opened, tool):
    del tool.package.Ostrel
    app = opened.app
    with pytest.raises(AttributeError, match="Ostrel") as info:
        opened.init()
    assert entries(info.value) == [(Q + "init", 19)]
    assert opened.app is app and tool.calls == []


def test_os_without_path(opened, tool):
    tool.os = ostrel.os = type("NoPath", (), {})()
    with pytest.raises(AttributeError, match="path") as info:
        opened.set_log_name("x")
    assert entries(info.value) == [(Q + "set_log_name", 39)]
    assert opened.log_name == "x.mf4" and tool.calls == []


class Raiser:
    """Hands out the exception that the odd objects below raise, fresh for
    each test so that tracebacks do not pile up on a shared object."""
    exc = None

    @classmethod
    def arm(cls):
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


@pytest.mark.parametrize("obj,call,line", [
    (OddCalibration(), lambda o: o.get_sig("odd"), ("get_sig", 75)),
    (ValueRaising(), lambda o: o.get_sig("odd"), ("get_sig", 76)),
    (ArrayRaising(), lambda o: o.get_sig("odd"), ("get_sig", 78)),
    (ValueRaising(), lambda o: o.set_sig("odd", 1), ("set_sig", 86)),
    (ValueRaising(), lambda o: o.set_sig("odd", [1]), ("set_sig", 84)),
], ids=["type-name", "value-read", "values-read", "value-write", "values-write"])
def test_calibration_object_that_raises(opened, tool, obj, call, line):
    exc = Raiser.arm()
    tool.objects["odd"] = obj
    tool.state = 2
    with pytest.raises(Boom) as info:
        call(opened)
    assert info.value is exc
    assert entries(info.value) == [(Q + line[0], line[1])]
    assert tool.names()[-1] == "module.get_calibration_object"


@pytest.mark.parametrize("val,line", [
    (OddCalibration(), 83),  # type(val) == list raises through the metaclass
    (FloatRaising(), 86),
], ids=["type-compare", "float"])
def test_value_that_raises_before_the_fetch(opened, tool, val, line):
    exc = Raiser.arm()
    tool.state = 2
    with pytest.raises(Boom) as info:
        opened.set_sig("gain", val)
    assert info.value is exc
    assert entries(info.value) == [(Q + "set_sig", line)]
    assert tool.names() == ["recorder.get_state"]  # the object was never fetched


@pytest.mark.parametrize("method", ["__contains__", "__format__"])
def test_log_name_that_raises(opened, tool, method):
    exc = Boom(method)

    def raiser(self, *args):
        raise exc

    name = type("Name", (), {method: raiser, "__contains__": lambda self, x: False}
                if method == "__format__" else {method: raiser})()
    with pytest.raises(Boom) as info:
        opened.set_log_name(name)
    assert info.value is exc
    assert entries(info.value) == [(Q + "set_log_name", 37)]
    assert opened.log_name == "Ostrel.mf4" and tool.calls == []


def test_store_of_log_name_rejected(tool):
    class Guarded(ostrel.Ostrel):
        @property
        def log_name(self):
            return "kept.mf4"

        @log_name.setter
        def log_name(self, value):
            if value != "Ostrel.mf4":
                raise Boom(value)

    o = Guarded("p", "c")
    tool.calls.clear()
    with pytest.raises(Boom, match="x.mf4") as info:
        o.set_log_name("x")
    assert entries(info.value) == [(Q + "set_log_name", 38)]
    assert tool.calls == []


@pytest.mark.parametrize("name,closed,call,line,done", [
    ("pyostrel", False, lambda o: o.init(), [("init", 19)], []),
    ("pyostrel", True, lambda o: o.start_mse(), [("start_mse", 44), ("init", 19)], []),
    ("time", False, lambda o: o.stop_mse(), [("stop_mse", 59)], ["recorder.get_state", "recorder.stop"]),
    ("time", False, lambda o: o.close(), [("close", 66), ("stop_mse", 59)],
     ["recorder.get_state", "recorder.get_state", "recorder.stop"]),
    ("np", False, lambda o: o.set_sig("curve", [1]), [("set_sig", 84)], ["recorder.get_state"]),
    ("os", False, lambda o: o.set_log_name("x"), [("set_log_name", 39)], []),
])
def test_missing_global(opened, tool, monkeypatch, name, closed, call, line, done):
    tool.state = 2
    if closed:
        opened.app = None
    monkeypatch.delattr(ostrel, name)
    with pytest.raises(NameError) as info:
        call(opened)
    assert str(info.value) == f"name '{name}' is not defined"
    assert entries(info.value) == [(Q + m, n) for m, n in line]
    assert tool.names() == done



# ---- the run-as-script block -------------------------------------------

SCRIPT = [("init ostrel", 89, CONSTRUCT), ("init ostrel", 90, set_log_name(STOP_AT_0)),
          ("init ostrel", 91, START), ("init ostrel", 93, STOP_AT_0), ("init ostrel", 94, CLOSE_OTHER)]
SCRIPT_SITES = [(line, k, journey) for _, line, journey in SCRIPT for k in range(len(journey))
                if journey[k][0] != "os.path.join"]  # the real os serves the script

RUN_SCRIPT = """
import importlib.util, json, sys, traceback
sys.path.insert(0, {tests!r})
import fake_tool
results = []
for k in range({count}):
    tool = fake_tool.Tool(state=0)  # no stop, so no real wait
    exc = tool.fail_at(k, RuntimeError(k))
    sys.modules["pyostrel"] = tool.package
    spec = importlib.util.find_spec("ostrel")
    module = importlib.util.module_from_spec(spec)
    module.__name__ = "__main__"
    try:
        spec.loader.exec_module(module)
        results.append(None)
    except RuntimeError as e:
        tb = [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__) if f.filename == "org/ostrel.py"]
        results.append({{"same": e is exc, "calls": tool.names(), "entries": tb}})
print(json.dumps(results))
"""


@pytest.fixture(scope="module")
def script_results():
    import json
    import os
    import subprocess
    import sys
    tests = os.path.dirname(os.path.abspath(__file__))
    code = RUN_SCRIPT.format(tests=tests, count=len(SCRIPT_SITES))
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, cwd=tests)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.splitlines()[-1])


@pytest.mark.parametrize("index", range(len(SCRIPT_SITES)),
                         ids=[f"line{line}-{j[k][0]}" for line, k, j in SCRIPT_SITES])
def test_each_call_of_the_script_block_raising(script_results, index):
    """Each failure of the run-as-script block fails the import, after the
    start-up entry at the block's line, the entries of the methods inside."""
    line, k, journey = SCRIPT_SITES[index]
    result = script_results[index]
    assert result is not None and result["same"]
    assert result["calls"] == [j[i][0] for _, i, j in SCRIPT_SITES[:index + 1]]
    assert [tuple(e) for e in result["entries"]] == [("init ostrel", line)] + journey[k][1]
