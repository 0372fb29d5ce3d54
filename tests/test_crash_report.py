"""The crash report places a crash by the crashing thread's C stack: in the
module's library (here a stand-in built from tests/native/crash_targets.c,
named as the module), in the interpreter function the library called, or in
the interpreter's own code. The exit tests and the start-up sweep rest on it."""

import pytest

import crash_report

CRASHES = [
    ("targets.write_null()", "module"),                  # a fault in the library's code
    ("targets.call_null()", "module"),                   # a call through a null pointer
    ("targets.pass_null()", "module"),                   # the interpreter given a null object
    ("import faulthandler; faulthandler._sigsegv()", "cpython"),  # the interpreter's own fault
    ("import os; os.abort()", "cpython"),                # the interpreter's own abort
    ("""
import threading, faulthandler
threading.Thread(target=faulthandler._sigsegv).start()
""", "cpython"),                                         # in another thread
]


@pytest.mark.parametrize("crash, site", CRASHES, ids=[c[0].strip().splitlines()[-1] for c in CRASHES])
def test_crash_is_placed(run_python, crash_targets, crash, site):
    install, roots, load = crash_targets
    proc = run_python(install + load + crash, check=False)
    assert proc.returncode < 0, (proc.returncode, proc.stderr)
    assert crash_report.frames(proc.stderr), proc.stderr
    assert crash_report.crash_site(proc.stderr, roots) == site, "\n".join(crash_report.symbolised(proc.stderr, roots))


def test_terminate_is_the_modules(crash_reports):
    """A C++ runtime ending the process from inside the module, whatever
    frames are left."""
    _, roots = crash_reports
    assert crash_report.crash_site("terminate called without an active exception\n", roots) == "module"
