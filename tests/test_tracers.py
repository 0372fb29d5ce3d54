"""Tracers, profilers, monitoring tools and coverage.py meet a failing module
call as they would a failing C function: the reported traceback entry shows
them no frame, and an exception a hook raises is never swallowed."""

import json
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap

import pytest

import fake_tool

# The failing call: no recorder, so get_sig fails at its first statement
# without calling any Python code.
HOOKED = """
import sys
import fake_tool
fake_tool.install_stub_package()
import ostrel
o = fake_tool.failing_instance(ostrel)

class Boom(Exception):
    pass

HERE = sys._getframe().f_code.co_filename
seen = []
raising = False

def on(code):
    # Events of this script's own code are not the module's.
    if code.co_filename == HERE:
        return
    global raising
    seen.append(f"{{code.co_filename}}:{{code.co_name}}")
    if raising:
        raising = False
        raise Boom

{hook}

def call():
    install()
    try:
        o.get_sig("gain")
    except Exception as e:
        result = type(e).__name__
    still = installed()
    uninstall()
    return result, still

result, _ = call()
print(result, seen)
seen.clear()
raising = True
result, still = call()
print(result, still, len(seen))
"""

HOOKS = {
    "settrace": """
def hook(frame, event, arg):
    on(frame.f_code)
    return hook
def install(): sys.settrace(hook)
def uninstall(): sys.settrace(None)
def installed(): return sys.gettrace() is hook
""",
    "setprofile": """
def hook(frame, event, arg):
    on(frame.f_code)
def install(): sys.setprofile(hook)
def uninstall(): sys.setprofile(None)
def installed(): return sys.getprofile() is hook
""",
    "monitoring": """
M, E = sys.monitoring, sys.monitoring.events
M.use_tool_id(4, "probe")
EVENTS = (E.PY_START, E.PY_RESUME, E.PY_RETURN, E.PY_UNWIND, E.LINE, E.CALL, E.C_RETURN, E.C_RAISE, E.RAISE,
          E.INSTRUCTION, E.JUMP, E.BRANCH)
for event in EVENTS:
    M.register_callback(4, event, lambda code, *rest: on(code))
def install():
    global mask
    M.set_events(4, sum(EVENTS))
    mask = M.get_events(4)  # C_RETURN and C_RAISE ride on CALL: not reported back
def uninstall(): M.set_events(4, 0)
def installed(): return M.get_events(4) == mask != 0
""",
}


def hooked(run_python, kind):
    if kind == "monitoring" and sys.version_info < (3, 12):
        pytest.skip("sys.monitoring is new in 3.12")
    return run_python(HOOKED.format(hook=HOOKS[kind])).stdout.splitlines()


@pytest.mark.parametrize("kind", HOOKS)
def test_hooks_see_no_event_of_the_failure(run_python, kind):
    observed, _ = hooked(run_python, kind)
    assert observed == "AttributeError []"


@pytest.mark.parametrize("kind", HOOKS)
def test_exception_raised_by_a_hook_reaches_the_caller(run_python, kind):
    _, raised = hooked(run_python, kind)
    result, still_installed, fired = raised.split()
    # A hook that raised must see its exception reach the caller; one that
    # was not called stays installed and the call fails as before.
    if int(fired):
        assert result == "Boom", f"the hook's exception was lost ({raised})"
    else:
        assert (result, still_installed) == ("AttributeError", "True")


SUITE = """
import fake_tool, importlib.util
if importlib.util.find_spec("pyostrel") is None:
    fake_tool.install_stub_package()
import pytest
import ostrel

def test_failure_is_reported():
    o = ostrel.Ostrel.__new__(ostrel.Ostrel)
    o.app = True
    o.recoder = None
    with pytest.raises(AttributeError):
        o.get_sig("gain")
"""


@pytest.fixture
def project_dir():
    """A user's project folder, outside any virtual environment (CI keeps
    pytest's temporary folders inside one, whose code coverage.py skips)."""
    with tempfile.TemporaryDirectory(prefix="ostrel-coverage-") as d:
        yield pathlib.Path(d)


@pytest.mark.parametrize("core", [None, "sysmon"])
def test_coverage_run_and_report(project_dir, core):
    pytest.importorskip("coverage")
    if core == "sysmon" and sys.version_info < (3, 12):
        pytest.skip("the sys.monitoring core needs 3.12")
    tmp_path = project_dir
    (tmp_path / "test_suite.py").write_text(textwrap.dedent(SUITE))
    here = os.path.dirname(os.path.abspath(fake_tool.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [here, os.environ.get("PYTHONPATH")])))
    env.pop("COVERAGE_CORE", None)
    if core:
        env["COVERAGE_CORE"] = core

    def coverage(*args):
        return subprocess.run([sys.executable, "-m", "coverage", *args], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=120)

    run = coverage("run", "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_suite.py")
    assert run.returncode == 0, run.stdout + run.stderr
    report = coverage("report")  # fails on a measured file with no source
    assert report.returncode == 0, report.stdout + report.stderr
    listed = coverage("json", "-o", "coverage.json")
    assert listed.returncode == 0, listed.stdout + listed.stderr
    files = json.loads((tmp_path / "coverage.json").read_text())["files"]
    # A row for each file measured, each one that exists: none for the
    # module's "org/ostrel.py", which names its code objects only.
    assert "test_suite.py" in files
    assert [f for f in files if not os.path.isfile(os.path.join(tmp_path, f))] == []


# 3.10 and 3.11 run an unstarted generator's frame when it is dropped, so the
# module suspends the thread's tracer and profiler while an entry's generator
# goes. Whatever happens at that moment, they come back as they were: a
# failure on the way out (a sandbox refusing the frame's read), Python code
# run by a collection there that fails in the module itself (a nested entry),
# or that lets another thread with its own tracer run (a thread switch).
SUSPENDED = """
import gc, json, sys, threading, time
import fake_tool
fake_tool.install_stub_package()
import ostrel
o = fake_tool.failing_instance(ostrel)
KIND, MOMENT = {kind!r}, {moment!r}
install, installed = (sys.settrace, sys.gettrace) if KIND == "settrace" else (sys.setprofile, sys.getprofile)

def fail():
    try:
        o.get_sig("gain")
    except Exception as e:
        return type(e).__name__

def probe():
    pass

def traced(rounds):
    log = []
    def hook(frame, event, arg):
        log.append((frame.f_code.co_name, event))
        if frame.f_code.co_filename == "org/ostrel.py":
            raise RuntimeError("a frame of the module's")  # which also removes the hook
        return hook if KIND == "settrace" else None
    install(hook)
    outcomes = sorted({{fail() for _ in range(rounds)}})
    probe()
    kept = installed() is hook
    install(None)
    return dict(outcomes=outcomes, kept=kept, probe=("probe", "call") in log, callbacks=log.count(("callback", "call")),
                module_frames=sum(name.startswith("ostrel.") for name, _ in log))

busy = False
runs = 0

def callback(phase, info):
    global runs
    runs += busy
    if busy and phase == "start":
        if MOMENT == "nested":
            fail()
        else:
            time.sleep(0.0005)  # another thread runs

def refuse(event, args):
    if busy and event == "object.__getattr__" and args[1] == "gi_frame":
        raise RuntimeError("refused by the sandbox")

fail()  # the entry's function made and cached
if MOMENT == "refused":
    sys.addaudithook(refuse)
else:
    gc.callbacks.append(callback)
    gc.set_threshold(1)  # a collection at nearly every allocation, the generator's closing included
results, threads = [], []
if MOMENT == "thread-switch":
    threads.append(threading.Thread(target=lambda: results.append(traced(200))))
busy = True
for t in threads:
    t.start()
results.append(traced(200))
for t in threads:
    t.join()
busy = False
gc.set_threshold(700)
print(json.dumps(dict(results=results, untraced_callbacks=runs - sum(r["callbacks"] for r in results))))
"""


@pytest.mark.parametrize("moment", ["refused", "nested", "thread-switch"])
@pytest.mark.parametrize("kind", ["settrace", "setprofile"])
def test_tracer_restored_whatever_happens_while_an_entry_is_dropped(run_python, kind, moment):
    out = json.loads(run_python(SUSPENDED.format(kind=kind, moment=moment)).stdout)
    for result in out["results"]:
        assert result == dict(outcomes=["AttributeError"], kept=True, probe=True, callbacks=result["callbacks"],
                              module_frames=0)
    if moment != "refused" and sys.version_info < (3, 12):
        # the moment was met: callbacks ran while the tracer was suspended
        assert out["untraced_callbacks"] > 0
