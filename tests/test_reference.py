"""The benchmark's plain-Python class (bench/plain.py) must do what ostrel.Ostrel
does, call for call, or the benchmark compares unlike things."""

import importlib.util
import os
import sys
import traceback

import pytest

BENCH = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bench")
if "pyostrel" not in sys.modules and importlib.util.find_spec("pyostrel") is None:
    sys.path.append(os.path.join(BENCH, "fake"))  # an installed package wins
sys.path.insert(0, BENCH)

import fake_tool  # noqa: E402
import ostrel  # noqa: E402
import plain  # noqa: E402


def failure(exc, module):
    where = "org/ostrel.py" if module is ostrel else plain.__file__
    lines = [f.lineno for f in traceback.extract_tb(exc.__traceback__) if f.filename == where]
    return "raised", type(exc), str(exc), lines


def run(module, script, state, fail=None):
    """What constructing an instance and running `script` on it does to the
    tool and returns, against `module`'s class."""
    tool = fake_tool.Tool(state)
    if fail is not None:
        tool.fail_at(fail)
    with fake_tool.installed(tool, module):
        try:
            o = module.Ostrel("p", "c")
        except Exception as e:
            return tool.names(), [failure(e, module)], None
        outcome = []
        for step in script:
            try:
                outcome.append(("returned", step(o)))
            except Exception as e:
                outcome.append(failure(e, module))
    calls = [(name, repr(args), repr(kwargs)) for name, args, kwargs in tool.calls]  # 3 and 3.0 differ
    return calls, outcome, {k: v for k, v in vars(o).items() if k not in ("app", "recoder", "module")}


SCRIPTS = {
    "init": [lambda o: o.init()],
    "set_log": [lambda o: o.set_log("f.mf4", 1, x=2)],
    "set_log_name": [lambda o: o.set_log_dir("D:"), lambda o: o.set_log_name("run"),
                     lambda o: o.set_log_name("a.mf4.bak"), lambda o: o.set_log_name(3)],
    "start_stop": [lambda o: o.start_mse(), lambda o: o.stop_mse()],
    "close_reopen": [lambda o: o.close(), lambda o: o.close(), lambda o: o.start_mse(), lambda o: o.stop_mse()],
    "get_sig": [lambda o: o.get_sig("gain"), lambda o: o.get_sig("curve", 1, z=2), lambda o: o.get_sig("nope")],
    "set_sig": [lambda o: o.set_sig("gain", " 1_000 "), lambda o: o.set_sig(sig="curve", val=[1, 2]),
                lambda o: o.set_sig("gain", (1, 2)), lambda o: o.set_sig("gain", "abc")],
}


@pytest.mark.parametrize("state", [0, 2, 5])
@pytest.mark.parametrize("script", SCRIPTS, ids=str)
def test_same_calls_results_and_failure_lines(script, state):
    assert run(plain, SCRIPTS[script], state) == run(ostrel, SCRIPTS[script], state)


@pytest.mark.parametrize("fail", ["pyostrel.Ostrel", "recorder.get_state", "recorder.start", "time.sleep",
                                  "app.stop_data_acquisition", "app.exit", "os.path.join",
                                  "recorder.set_mdf_filename", "module.get_calibration_object", "np.array"])
def test_same_lines_when_the_package_raises(fail):
    script = [lambda o: o.set_log_name("n"), lambda o: o.start_mse(), lambda o: o.get_sig("gain"),
              lambda o: o.set_sig("curve", [1]), lambda o: o.close()]
    expected = run(plain, script, 2, fail)
    assert expected == run(ostrel, script, 2, fail)
    assert any(step[0] == "raised" and step[3] for step in expected[1])  # the failure was met in the class


@pytest.mark.parametrize("call", [lambda C, o: o.init(1), lambda C, o: o.set_log_dir(dir="a"),
                                  lambda C, o: o.get_sig(), lambda C, o: o.set_sig(val=1), lambda C, o: C("p"),
                                  lambda C, o: o.set_log_dir("a", log_dir="b")])
def test_binding_failures_call_nothing(call):
    for module in (plain, ostrel):
        tool = fake_tool.Tool(2)
        with fake_tool.installed(tool, module):
            o = module.Ostrel("p", "c")
            del tool.calls[:]
            with pytest.raises(TypeError):
                call(module.Ostrel, o)
        assert tool.calls == []
