"""The interpreter exits cleanly while daemon threads are inside module calls
(a watchdog polling a signal, as bench scripts run one)."""

import concurrent.futures
import os
import shutil
import sys

import pytest

import crash_report
import fake_tool

RUNS = 10  # exit races are caught in a share of runs, not every one

EXAMPLE_DRIVES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(fake_tool.__file__))), "examples",
                              "drives")

WATCHDOGS = """
import sys, threading, time
{make}
o = ostrel.Ostrel({args})
started = threading.Barrier({threads} + 1)

def watch():
    started.wait()
    while True:
        {poll}

threads = [threading.Thread(target=watch, daemon=True) for _ in range({threads})]
for t in threads:
    t.start()
started.wait()
time.sleep(0.05)
assert all(t.is_alive() for t in threads)  # still polling as the main thread ends
"""

FAKE = """
import fake_tool
tool = fake_tool.Tool(state=2)  # recording: each poll asks the recorder, then fetches
sys.modules["pyostrel"] = tool.package
import ostrel
"""

SIM = """
import ostrel, pyostrel
assert pyostrel.SIMULATED
"""


@pytest.fixture
def reports(request):
    """crash_reports; on Windows None: there a crash cannot be placed (no
    crash report), and every run must exit cleanly."""
    if sys.platform == "win32":
        return None
    return request.getfixturevalue("crash_reports")


def exits(run_python, crash_reports, code):
    """The exit statuses of RUNS concurrent runs of `code`, and the failed
    ones: each that did not exit cleanly, but for a crash inside the
    interpreter's own code.

    Before 3.14 the interpreter itself now and then crashes at exit while
    daemon threads still run, also with no extension module involved (the
    plain Python class does, at a few per cent of runs on 3.10). Such a crash
    is told from the module's by the crashing thread's C stack
    (crash_report): a crash or an abort in the module's code, or in the
    interpreter function the module called, fails; so does a crash that
    cannot be placed."""
    install, roots = crash_reports or ("", None)
    with concurrent.futures.ThreadPoolExecutor(RUNS) as pool:
        procs = list(pool.map(lambda _: run_python(install + code, check=False), range(RUNS)))
    if roots is None:  # Windows: a crash is a status such as 0xC0000005, never negative
        failed = [p for p in procs if p.returncode != 0]
    else:
        failed = [p for p in procs
                  if p.returncode > 0 or p.returncode < 0 and crash_report.crash_site(p.stderr, roots) != "cpython"]
    return [p.returncode for p in procs], failed


def verdict(codes, failed, roots):
    """The assertion message: statuses and the first failure's stack."""
    if not failed:
        return ""
    first = failed[0]
    stack = crash_report.symbolised(first.stderr, roots) if roots is not None else []
    return f"exit statuses {codes}\n" + "\n".join(stack) + "\n" + first.stderr[-1000:]


@pytest.mark.parametrize("threads", [1, 8])
def test_exit_with_watchdogs_on_the_fake(run_python, reports, threads):
    code = WATCHDOGS.format(make=FAKE, args='"p", "c"', threads=threads, poll='o.get_sig("gain")')
    codes, failed = exits(run_python, reports, code)
    assert not failed, verdict(codes, failed, reports and reports[1])


# Each poll fails in the package, called by the module, which then makes its
# traceback entry: a thread ended there is ended below the module's frames,
# which let no exception out.
FAILING_POLL = """try:
            o.get_sig("missing")
        except KeyError:
            pass"""


def test_exit_with_watchdogs_whose_calls_fail(run_python, reports):
    code = WATCHDOGS.format(make=FAKE, args='"p", "c"', threads=8, poll=FAILING_POLL)
    codes, failed = exits(run_python, reports, code)
    assert not failed, verdict(codes, failed, reports and reports[1])


@pytest.mark.parametrize("threads", [1, 8])
def test_exit_with_watchdogs_on_the_simulated_tool(run_python, reports, tmp_path, monkeypatch, threads):
    pytest.importorskip("pyostrel.sim")
    shutil.copytree(EXAMPLE_DRIVES, tmp_path / "drives")
    monkeypatch.setenv("OSTREL_SIM_DRIVES", str(tmp_path / "drives"))
    code = WATCHDOGS.format(make=SIM, args=r'"E:\\Ostrel\\OstrelProject", "E:\\Ostrel\\OstrelProject\\config.ocf"',
                            threads=threads, poll='o.get_sig("IdleSpeedTarget")')
    codes, failed = exits(run_python, reports, code)
    assert not failed, verdict(codes, failed, reports and reports[1])


@pytest.mark.parametrize("crash, fails", [
    ("targets.write_null()", True),                      # in the module's code
    ("targets.pass_null()", True),                       # in what the module called
    ("import faulthandler; faulthandler._sigsegv()", False),  # in the interpreter's own code
])
def test_verdict_tells_whose_crash(run_python, crash_targets, crash, fails):
    """The verdict under the watchdogs' load, with a stand-in library named as
    the module, when a daemon thread crashes while they poll: a crash in the
    interpreter's own code passes, one in the module fails."""
    install, roots, load = crash_targets
    code = WATCHDOGS.format(make=FAKE, args='"p", "c"', threads=4, poll='o.get_sig("gain")') + load + f"""
def crash():
    {crash}
threading.Thread(target=crash, daemon=True).start()
time.sleep(1)
"""
    codes, failed = exits(run_python, (install, roots), code)
    assert all(c < 0 for c in codes), codes  # each run crashed
    assert bool(failed) == fails, verdict(codes, failed, roots)
