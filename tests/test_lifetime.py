"""Lifetimes: references the module takes are given back on every path,
instances and package objects die when their last reference goes, and globals
or attributes that change under a running call, garbage collections inside
calls and calls back into the instance crash nothing.

Memory figures over long loops come from bench/lifetime.py, not from here.
"""

import gc
import sys
import weakref

import pytest

import fake_tool
import ostrel
import reference
from reliability_support import BY_ID, Q
from support import entries


class Token:
    """A fresh object, so its reference count shows only what the call did."""


class Refused(Exception):
    pass


class FloatLike:
    def __float__(self):
        return 2.5


def fresh(text):
    return "".join([text, ""]) + str(len(text) * 0)  # a new str, not a shared constant


# (id, call(o, a, b, c) with three fresh objects, exception expected or None).
# The package knows a as a scalar and b as an array object, and refuses
# recording file names.
ARGUMENT_PATHS = [
    ("__init__", lambda o, a, b, c: o.__init__(a, b, c), None),
    ("__init__-keywords", lambda o, a, b, c: ostrel.Ostrel(path=a, ocf=b, show=c, extra=a), None),
    ("__init__-too-few", lambda o, a, b, c: ostrel.Ostrel(a), TypeError),
    ("__init__-multiple", lambda o, a, b, c: ostrel.Ostrel(a, b, path=c), TypeError),
    ("init-unexpected", lambda o, a, b, c: o.init(bogus=a), TypeError),
    ("init-too-many", lambda o, a, b, c: ostrel.Ostrel.init(o, a), TypeError),
    ("set_log-package-raises", lambda o, a, b, c: o.set_log(a, b, z=c), Refused),
    ("set_log-multiple", lambda o, a, b, c: o.set_log(a, file=b), TypeError),
    ("set_log_dir", lambda o, a, b, c: o.set_log_dir(a), None),
    ("set_log_dir-keyword", lambda o, a, b, c: ostrel.Ostrel.set_log_dir(self=o, log_dir=a), None),
    ("set_log_dir-too-many", lambda o, a, b, c: o.set_log_dir(a, b), TypeError),
    ("set_log_dir-multiple", lambda o, a, b, c: o.set_log_dir(a, log_dir=b), TypeError),
    ("set_log_dir-unexpected", lambda o, a, b, c: o.set_log_dir(b=a, log_dir=c), TypeError),
    ("set_log_name-package-raises", lambda o, a, b, c: o.set_log_name(fresh("run")), Refused),
    ("set_log_name-not-text", lambda o, a, b, c: o.set_log_name(a), TypeError),
    ("start_mse-unexpected", lambda o, a, b, c: o.start_mse(x=a), TypeError),
    ("get_sig", lambda o, a, b, c: o.get_sig(a, b, k=c), None),
    ("get_sig-array", lambda o, a, b, c: o.get_sig(b), None),
    ("get_sig-multiple", lambda o, a, b, c: o.get_sig(a, sig=b), TypeError),
    ("get_sig-package-raises", lambda o, a, b, c: o.get_sig(c), KeyError),
    ("set_sig-scalar", lambda o, a, b, c: o.set_sig(a, FloatLike(), c), None),
    ("set_sig-list", lambda o, a, b, c: o.set_sig(b, [a, c]), None),
    ("set_sig-float-fails", lambda o, a, b, c: o.set_sig(a, b), TypeError),
    ("set_sig-too-few", lambda o, a, b, c: o.set_sig(val=a, sig=b, x=c), TypeError),
]


@pytest.mark.parametrize("call,expected", [p[1:] for p in ARGUMENT_PATHS], ids=[p[0] for p in ARGUMENT_PATHS])
def test_arguments_are_released_on_every_path(tool, call, expected):
    """Each call leaves the reference counts of its arguments as it found
    them, whether it succeeds, fails in binding or fails in the body: a
    reference kept or dropped once too often shows up 50-fold."""
    tool.state = 2
    a, b, c = Token(), Token(), Token()
    tool.objects = {a: fake_tool.ScalarCalibrationObject(1.0), b: fake_tool.ArrayCalibrationObject([1])}

    def refuse():
        raise Refused()

    tool.hooks["recorder.set_mdf_filename"] = refuse
    o = ostrel.Ostrel("p", "c")

    def run():
        try:
            call(o, a, b, c)
        except Exception as e:  # noqa: B902 (the outcome is checked below)
            assert expected is not None and isinstance(e, expected), e
        else:
            assert expected is None
        tool.calls.clear()
        tool.apps.clear()

    run()  # stores the arguments where the body keeps them
    gc.collect()
    before = [sys.getrefcount(x) for x in (a, b, c)]
    for _ in range(50):
        run()
    gc.collect()
    assert [sys.getrefcount(x) for x in (a, b, c)] == before


def test_instance_dropped_while_open_dies_without_closing(tool):
    o = ostrel.Ostrel("p", "c")
    app = weakref.ref(tool.apps.pop())
    dead = weakref.ref(o)
    del o
    gc.collect()
    assert dead() is None and app() is None
    assert "app.exit" not in tool.names()


def test_last_reference_dropped_during_a_call(tool):
    """The package drops the caller's last reference to the instance while
    a method runs; the call finishes and the instance dies afterwards."""
    holder = [ostrel.Ostrel("p", "c")]
    dead = weakref.ref(holder[0])
    tool.state = 1
    tool.hooks["recorder.stop"] = holder.clear
    ostrel.Ostrel.stop_mse(holder[0])
    assert tool.names()[-3:] == ["recorder.stop", "time.sleep", "app.stop_data_acquisition"]
    gc.collect()
    assert dead() is None


def test_global_deleted_mid_call(tool):
    def setup(tool, o, module):
        tool.hooks["recorder.stop"] = lambda: delattr(module, "time")

    call = lambda o: o.set_log_name("x")  # noqa: E731
    expected = reference.expect(call, setup)
    got = reference.run(ostrel, call, setup, tool=tool)
    assert type(got.error) is NameError and str(got.error) == "name 'time' is not defined"
    assert got.outcome() == expected.outcome()


def test_global_replaced_mid_call_is_used_at_once(tool, monkeypatch):
    o = ostrel.Ostrel("p", "c")
    tool.state = 1
    slept = []
    other = type("Clock", (), {"sleep": staticmethod(slept.append)})
    tool.hooks["os.path.join"] = lambda: monkeypatch.setattr(ostrel, "time", other)
    o.set_log_name("x")
    assert slept == [3] and "time.sleep" not in tool.names()


def test_global_falls_back_to_a_builtin_set_mid_run(tool, monkeypatch):
    import builtins
    o = ostrel.Ostrel("p", "c")
    tool.state = 1
    monkeypatch.delattr(ostrel, "time")
    monkeypatch.setattr(builtins, "time", tool.time, raising=False)
    o.stop_mse()
    assert tool.names()[-2:] == ["time.sleep", "app.stop_data_acquisition"]


def test_attributes_replaced_under_a_running_call(tool):
    """A callback that swaps the instance's objects: the next statement uses
    the new ones, and the replaced objects die."""
    o = ostrel.Ostrel("p", "c")
    old_app = weakref.ref(tool.apps.pop())
    second = tool.package.Ostrel()
    tool.apps.clear()
    tool.calls.clear()
    tool.state = 0

    def swap():
        o.app = second
        o.recoder = second.recorder

    tool.hooks["recorder.start"] = swap
    o.start_mse()
    assert tool.names() == [name for name, _ in BY_ID["start_mse"].journey]
    gc.collect()
    assert old_app() is None and o.app is second


def test_app_whose_finaliser_calls_back_into_the_instance(tool):
    """close drops the application object when it stores None; its
    finaliser runs inside close and may use the instance."""
    o = ostrel.Ostrel("p", "c")
    tool.apps.clear()
    seen = []

    class App(type(o.app)):
        def __del__(self):
            seen.append(o.app)
            o.set_log_dir("from finaliser")

    o.app = object.__new__(App)
    o.app.exit = lambda **kw: None
    tool.state = 0
    o.close()
    assert seen == [None] and o.log_dir == "from finaliser" and o.app is None


def test_calls_back_into_the_instance(tool):
    o = ostrel.Ostrel("p", "c")
    tool.state = 1
    nested = []
    depth = [0]

    def read_back():
        if depth[0] < 3:
            depth[0] += 1
            nested.append(o.get_sig("gain"))

    tool.hooks["recorder.start"] = read_back
    o.start_mse()
    assert nested == [1.5, 1.5, 1.5]


def test_collections_inside_and_between_calls(tool):
    tool.state = 1
    for name in ("recorder.get_state", "app.load_ocf_file", "np.array", "module.get_calibration_object"):
        tool.hooks[name] = gc.collect
    o = ostrel.Ostrel("p", "c")
    for call in (o.start_mse, o.stop_mse, lambda: o.get_sig("curve"), lambda: o.set_sig("curve", [1.0]),
                 lambda: o.set_log_name("x"), o.init, o.close, o.close):
        call()
        gc.collect()
    with pytest.raises(KeyError):
        o.get_sig("missing")
    gc.collect()
    assert o.get_sig("gain") == 1.5


def test_functions_show_their_references_to_the_collector():
    """The function objects take part in garbage collection: what they
    hold is visible to it, so cycles through them can be collected."""
    for name in ("init", "get_sig", "__init__"):
        f = vars(ostrel.Ostrel)[name]
        referents = gc.get_referents(f)
        assert any(r is vars(ostrel) for r in referents)
        assert any(r is f.__code__ for r in referents)


def test_function_dict_cycle_is_collected():
    f = vars(ostrel.Ostrel)["close"]
    probe = Token()
    f.__dict__["probe"] = probe
    probe.back = f
    dead = weakref.ref(probe)
    del probe
    del f.__dict__["probe"]
    gc.collect()
    assert dead() is None


def test_many_constructions_and_closes(tool):
    tool.state = 2
    alive = weakref.WeakSet()
    for _ in range(10_000):
        o = ostrel.Ostrel("p", "c")
        alive.add(o)
        o.close()
        tool.calls.clear()
        tool.apps.clear()
    del o
    gc.collect()
    assert len(alive) == 0


def test_failures_kept_alive_then_dropped(tool):
    """Exceptions with the module's entries can outlive the instance and
    the calls that raised them."""
    kept = []
    for i in range(200):
        o = ostrel.Ostrel("p", "c")
        try:
            o.get_sig(f"missing{i}")
        except KeyError as e:
            kept.append(e)
    del o
    gc.collect()
    assert all(entries(e) == BY_ID["get_sig"].site("module.get_calibration_object") for e in kept)
    del kept
    gc.collect()


ENTRY_REENTRY = """
import sys, traceback
sys.modules["pyostrel"] = fake_tool.Tool().package
import ostrel

def last_entry(e):
    return [(f.name, f.lineno) for f in traceback.extract_tb(e.__traceback__)][-1]

o = ostrel.Ostrel("p", "c")
busy = False

def hook(event, args):
    global busy
    if event == "code.__new__" and not busy:  # making the code object of a new entry
        busy = True
        try:
            o.set_log_dir()
        except TypeError as e:
            print("nested", *last_entry(e))

sys.addaudithook(hook)
for call in (lambda: o.close(1), lambda: o.close(1), lambda: o.set_log_dir(), lambda: o.init(1)):
    try:
        call()
    except TypeError as e:
        print("entry", *last_entry(e))
"""


def test_entry_made_while_another_is_being_made(run_python):
    """Python code may run while the module makes a traceback entry (here an
    audit hook on the code object's replace; a finaliser or a collection
    callback can do the same) and fail in the module itself: both entries
    come out right. The first entries of a process hit the cache's growth."""
    proc = run_python(ENTRY_REENTRY, check=False)
    assert proc.returncode == 0, proc.stderr[-3000:]
    line = reference.definition_line
    assert proc.stdout.split("\n")[:-1] == [
        f"nested {Q}set_log_dir {line('set_log_dir')}", f"entry {Q}close {line('close')}",
        f"entry {Q}close {line('close')}", f"entry {Q}set_log_dir {line('set_log_dir')}",
        f"entry {Q}init {line('init')}"]
