"""A recursion that passes only through the module's functions ends in
RecursionError, on every call path into them, in the main thread and in a
thread with a small stack."""

import sys

import pytest

# Each path makes start_mse call itself: with no application, start_mse calls
# self.init, which the instance's own attribute points back at start_mse; the
# close path goes close -> stop_mse -> close with a recorder in state 2. All
# the callables in between are C-level, so no Python frame is counted on the
# way.
PATHS = {
    "bound method": "o.init = o.start_mse",
    "vector call": "o.init = functools.partial(Ostrel.start_mse, o)",
    "keyword call": "o.init = functools.partial(Ostrel.start_mse, self=o)",
    "tuple call": "o.init = functools.partial(type(Ostrel.start_mse).__call__, Ostrel.start_mse, o)",
    "close and stop_mse": "o.app = True\n"
                          "o.recoder = types.SimpleNamespace(get_state=functools.partial(int, 2))\n"
                          "o.stop_mse = o.close\n"
                          "o.init = o.close",
}

# The same shapes in Python, and a C recursion of the interpreter's own (repr
# of a deeply nested list): both must end in RecursionError under the same
# limit and stack first, or the setting proves nothing about the module.
CODE = """
import functools, sys, threading, types
import fake_tool
fake_tool.install_stub_package()
from ostrel import Ostrel

class Plain:
    def start_mse(self):
        if not self.app:
            self.init()

def plain():
    p = Plain()
    p.app = None
    p.init = p.start_mse
    p.start_mse()

nested = []
for _ in range(100_000):
    nested = [nested]

def module():
    o = Ostrel.__new__(Ostrel)
    o.app = None
{path}
    o.init()

def outcome(f):
    try:
        f()
    except RecursionError:
        return "RecursionError"
    return "returned"

def run():
    print(outcome(plain), outcome(lambda: repr(nested)), flush=True)
    print(outcome(module), flush=True)

if {in_thread}:
    threading.stack_size(2 * 1024 * 1024)
    t = threading.Thread(target=run)
    t.start()
    t.join()
else:
    # From 3.11 Python-level frames cost no C stack, so the plain class raises
    # RecursionError at this limit; the module must not overflow before it.
    # 3.10 on Windows: python.exe's 2,000,000-byte main stack holds fewer
    # than 2,000 of its frames, which is why the default there stays 1000.
    sys.setrecursionlimit({limit})
    run()
"""


# 2 MiB is about the least a thread needs for the interpreter's own C
# recursion to end in RecursionError on 3.13 (C limit 10000; at 1 MiB the
# nested repr above overflows there).
@pytest.mark.parametrize("in_thread", [False, True], ids=["main thread", "2 MiB thread"])
@pytest.mark.parametrize("path", PATHS.values(), ids=PATHS.keys())
def test_recursion_ends_in_recursion_error(run_python, path, in_thread):
    body = "\n".join("    " + line for line in path.splitlines())
    limit = 1_000 if sys.platform == "win32" and sys.version_info < (3, 11) else 10_000
    proc = run_python(CODE.format(path=body, in_thread=in_thread, limit=limit), check=False)
    lines = proc.stdout.splitlines()
    assert lines[:1] == ["RecursionError RecursionError"], f"the reference does not hold here: {proc}"
    assert (proc.returncode, lines[1:]) == (0, ["RecursionError"]), f"exit {proc.returncode} {proc.stderr[-2000:]}"
