"""The interpreter exits cleanly while daemon threads are inside module calls
(a watchdog polling a signal, as bench scripts run one)."""

import concurrent.futures
import os
import shutil

import pytest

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


def exits(run_python, code):
    """The exit statuses of RUNS concurrent runs of `code`, with the stderr of
    the first failed one.

    Before 3.14 the interpreter itself now and then crashes at exit while
    daemon threads still run, also with no extension module involved (here:
    the plain Python class against this fake, once in about 1,800 runs). So
    one crashed run is run again and passes if the rerun exits cleanly; an
    abort (the unwinding of such a thread stopped in the module) never
    passes, and a fault of the module's shows in most runs, not one."""
    with concurrent.futures.ThreadPoolExecutor(RUNS) as pool:
        procs = list(pool.map(lambda _: run_python(code, check=False), range(RUNS)))
    failed = [p for p in procs if p.returncode != 0]
    codes = [p.returncode for p in procs]
    if len(failed) == 1 and failed[0].returncode != -6 and "terminate called" not in failed[0].stderr:
        rerun = run_python(code, check=False)
        codes[codes.index(failed[0].returncode)] = rerun.returncode
        failed = [rerun] if rerun.returncode != 0 else []
    return codes, failed[0].stderr[-1000:] if failed else ""


@pytest.mark.parametrize("threads", [1, 8])
def test_exit_with_watchdogs_on_the_fake(run_python, threads):
    code = WATCHDOGS.format(make=FAKE, args='"p", "c"', threads=threads, poll='o.get_sig("gain")')
    codes, stderr = exits(run_python, code)
    assert codes == [0] * RUNS, f"exit statuses {codes}\n{stderr}"


# Each poll fails in the package, called by the module, which then makes its
# traceback entry: a thread ended there is ended below the module's frames,
# which let no exception out.
FAILING_POLL = """try:
            o.get_sig("missing")
        except KeyError:
            pass"""


def test_exit_with_watchdogs_whose_calls_fail(run_python):
    codes, stderr = exits(run_python, WATCHDOGS.format(make=FAKE, args='"p", "c"', threads=8, poll=FAILING_POLL))
    assert codes == [0] * RUNS, f"exit statuses {codes}\n{stderr}"


@pytest.mark.parametrize("threads", [1, 8])
def test_exit_with_watchdogs_on_the_simulated_tool(run_python, tmp_path, monkeypatch, threads):
    pytest.importorskip("pyostrel.sim")
    shutil.copytree(EXAMPLE_DRIVES, tmp_path / "drives")
    monkeypatch.setenv("OSTREL_SIM_DRIVES", str(tmp_path / "drives"))
    code = WATCHDOGS.format(make=SIM, args=r'"E:\\Ostrel\\OstrelProject", "E:\\Ostrel\\OstrelProject\\config.ocf"',
                            threads=threads, poll='o.get_sig("IdleSpeedTarget")')
    codes, stderr = exits(run_python, code)
    assert codes == [0] * RUNS, f"exit statuses {codes}\n{stderr}"
