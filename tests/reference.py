"""The suite's oracle: the class in plain Python (bench/plain.py, also what
the benchmark measures against), statement for statement what ostrel runs.

What a method calls, in which order, on which line a failure surfaces and
what the instance holds afterwards is learnt by running the plain class
against the same fake, faults and misbehaving objects as ostrel; its
signatures and definition lines by inspecting it. Only what plain Python
cannot show stays written out in the tests: binding messages, the names of
traceback entries (support.entry_name) and start-up.

Imported by the reference-leak check too, so nothing here may import pytest.
"""

import importlib.util
import inspect
import runpy
import sys
import types

import fake_tool
from support import PLAIN, entries


def _load():
    # Loaded from its file, so bench/ need not be importable; `import
    # pyostrel` needs a package, the fake's stub where none is installed.
    if "plain" not in sys.modules:
        spec = importlib.util.spec_from_file_location("plain", PLAIN)
        module = importlib.util.module_from_spec(spec)
        sys.modules["plain"] = module
        spec.loader.exec_module(module)
    return sys.modules["plain"]


plain = _load()

# The class's functions in the order it defines them, by name.
FUNCTIONS = {name: f for name, f in vars(plain.Ostrel).items() if isinstance(f, types.FunctionType)}


def definition_line(name):
    return FUNCTIONS[name].__code__.co_firstlineno


def signature(name):
    """(form, parameters, required, definition line): form "tail" for a
    function that takes *args and **kwargs, else "fixed"."""
    f = FUNCTIONS[name]
    code = f.__code__
    params = code.co_varnames[:code.co_argcount]
    form = "tail" if code.co_flags & inspect.CO_VARARGS else "fixed"
    return form, params, len(params) - len(f.__defaults__ or ()), code.co_firstlineno


DATA = (str, bytes, int, float, bool, type(None), tuple, list, dict)


class Run:
    """What one call did against a fresh fake: what it raised or returned,
    its traceback entries, the calls it made and the instance before and
    after (the fake's objects by role, so that two fakes compare)."""

    def __init__(self, module, tool, o, armed):
        self.module, self.tool, self.o, self.armed = module, tool, o, armed
        self.result = self.error = None
        self.before = self.after = None

    def describe(self, value):
        """The value itself if it is plain data; the fake's objects by role,
        any other object by its type."""
        role = self.tool.role(value)
        if role is not None:
            return role
        return value if type(value) in DATA else ("object", type(value).__qualname__)

    def attributes(self):
        """The instance's attributes in the order they were made, or the
        new instance's for a call that constructs one."""
        o = self.o if isinstance(self.o, self.module.Ostrel) else self.result
        if not isinstance(o, self.module.Ostrel):
            return None
        return [(name, self.describe(value)) for name, value in vars(o).items()]

    @property
    def entries(self):
        return entries(self.error) if self.error is not None else []

    @property
    def names(self):
        return self.tool.names()

    def outcome(self):
        """What the call did, comparable between the plain class and ostrel."""
        error = None if self.error is None else (type(self.error), str(self.error))
        calls = [(name, repr(args), repr(kwargs)) for name, args, kwargs in self.tool.calls]  # 3 and 3.0 differ
        return error, self.entries, calls, self.describe(self.result), self.before, self.after


def prepare(tool, module, state=1, closed=False, construct=False):
    """The instance a call starts from, with the log cleared and the recorder
    in `state`; with `construct`, the class, for a call that makes one."""
    tool.state = state
    o = module.Ostrel
    if not construct:
        o = module.Ostrel("p", "c")
        if closed:
            o.close()
    tool.calls.clear()
    return o


def run(module, call, setup=None, tool=None, **start):
    """call(o) on `module`'s class (the plain one or ostrel) against `tool`,
    a fresh fake unless given; setup(tool, o, module) first arms the fault
    and returns the exception it armed, if any. `start`: see prepare."""
    tool = tool if tool is not None else fake_tool.Tool()
    with fake_tool.installed(tool, module):
        o = prepare(tool, module, **start)
        r = Run(module, tool, o, None)
        r.before = r.attributes()
        if setup is not None:
            r.armed = setup(tool, o, module)
        try:
            r.result = call(o)
        except BaseException as e:  # noqa: B902 (any outcome is compared)
            r.error = e
        r.after = r.attributes()
    return r


def expect(call, setup=None, **start):
    """What the plain class does: the expectation for ostrel."""
    return run(plain, call, setup, **start)


def both(call, setup=None, **start):
    """(the plain class's run, ostrel's run) of the same call."""
    import ostrel
    return run(plain, call, setup, **start), run(ostrel, call, setup, **start)


def journey(call, **start):
    """The calls that call(o) makes into the package, numpy, os and time,
    each with the entries that its failure leaves: [(name, entries), ...]."""
    out = []
    for k, name in enumerate(expect(call, **start).names):
        failed = expect(call, lambda tool, o, m, k=k: tool.fail_at(k, RuntimeError(k)), **start)
        assert failed.entries, (name, k)  # each call is made inside the class
        out.append((name, failed.entries))
    return out


def run_script(tool, fake_time=False):
    """Runs the plain class's run-as-script block with the fake as pyostrel
    (and as time, with `fake_time`); the exception it raised, or None."""
    swapped = {"pyostrel": tool.package, **({"time": tool.time} if fake_time else {})}
    saved = {name: sys.modules.get(name) for name in swapped}
    sys.modules.update(swapped)
    try:
        runpy.run_path(PLAIN, run_name="__main__")
    except Exception as e:  # noqa: B902 (returned to be compared)
        return e
    finally:
        for name, module in saved.items():
            if module is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module
    return None
