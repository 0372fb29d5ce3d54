"""The module's own types, poked at from Python: instantiation, subclassing,
copying, pickling, attribute writes and the generic protocols."""

import copy
import gc
import pickle
import weakref

import pytest

import ostrel

FUNCTION_TYPE = type(ostrel.Ostrel.init)
FUNCTIONS = [v for v in vars(ostrel.Ostrel).values() if type(v) is FUNCTION_TYPE]

PRELUDE = """
import copy, gc, inspect, pickle, sys, weakref
import fake_tool
fake_tool.install_stub_package()
import ostrel
T = type(ostrel.Ostrel.init)
FUNCTIONS = [v for v in vars(ostrel.Ostrel).values() if type(v) is T]
assert len(FUNCTIONS) == 10

def attempt(op, f):
    # any outcome but a SystemError (a broken C-level contract) is allowed
    try:
        op(f)
    except SystemError:
        raise
    except Exception:
        pass
"""

# Each type of the module's own (found among the live objects, so a type
# added later is covered too) refuses to make objects from Python or makes
# valid ones, and a subclass is refused or as safe; no operation on what they
# make may crash, though each may raise.
INSTANTIATE = PRELUDE + """
TYPES = {t for t in gc.get_objects() if isinstance(t, type) and t.__module__ == "ostrel"} - {ostrel.Ostrel}
assert T in TYPES
OPS = [repr, str, hash, dir, gc.get_referents, weakref.ref, copy.copy, copy.deepcopy, pickle.dumps,
       inspect.signature, lambda f: f(), lambda f: f(object(), 1, k=2), lambda f: T.__call__(f, 1),
       lambda f: f.__get__(object()), lambda f: f.__get__(object())(), lambda f: f.__get__(None, object),
       lambda f: [getattr(f, n, None) for n in dir(f)], lambda f: setattr(f, "x", 1)]

def subclass(t):
    return type("Sub", (t,), {"__slots__": ()})

made = 0
for t in TYPES:
    for make in (lambda: t(), lambda: t(1, k=2), lambda: t.__new__(t), lambda: object.__new__(t),
                 lambda: subclass(t)(), lambda: subclass(t).__new__(subclass(t))):
        try:
            f = make()
        except TypeError:
            continue
        made += 1
        if isinstance(f, T):
            assert repr(f).startswith("<function "), "a function made from Python must be a valid one"
        for op in OPS:
            attempt(op, f)
        del f
        gc.collect()
print(len(TYPES), "types, made", made)
"""

# Writes and deletions either work or raise AttributeError/TypeError, as on a
# Python function; the function stays usable either way.
ATTRIBUTES = PRELUDE + """
NAMES = ["__name__", "__qualname__", "__module__", "__doc__", "__globals__", "__code__", "__defaults__",
         "__kwdefaults__", "__closure__", "__annotations__", "__dict__", "__vectorcalloffset__",
         "__dictoffset__", "__weaklistoffset__", "marker"]
VALUES = [None, 0, "x", (), {}, (lambda: None).__code__]
class Fake: pass
for f in FUNCTIONS:
    for name in NAMES:
        for value in VALUES:
            for change in (lambda: setattr(f, name, value), lambda: delattr(f, name)):
                try:
                    change()
                except (AttributeError, TypeError):
                    pass
            for op in (repr, dir, lambda f: f.__get__(Fake()), lambda f: f(Fake()), inspect.signature,
                       lambda f: [getattr(f, n, None) for n in NAMES]):
                attempt(op, f)
print("ok")
"""


@pytest.mark.parametrize("code", [INSTANTIATE, ATTRIBUTES], ids=["instantiation", "attribute-writes"])
def test_pokes_from_python_do_not_crash(run_python, code):
    run_python(code)


def test_copy_and_pickle_by_reference():
    # As a Python function: by qualified name, so the same object comes back.
    for f in FUNCTIONS:
        assert copy.copy(f) is f, f
        assert copy.deepcopy({"m": [f]})["m"][0] is f, f
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(f, protocol)) is f, (f, protocol)


def test_generic_protocols():
    f, g = ostrel.Ostrel.get_sig, ostrel.Ostrel.set_sig
    assert hash(f) == hash(f) and f == f and f != g
    with pytest.raises(TypeError):
        f < g  # noqa: B015
    assert {"__code__", "__globals__", "__defaults__", "__name__"} <= set(dir(f))
    ref = weakref.ref(f)
    assert ref() is f and f in weakref.WeakSet([f])
    referents = gc.get_referents(f)
    assert any(r is f.__globals__ for r in referents) and any(r is f.__code__ for r in referents)
