import importlib.util
import os
import subprocess
import sys
import textwrap

import pytest

sys.path.insert(0, os.path.dirname(__file__))
pytest.register_assert_rewrite("reference", "reliability_support")
import fake_tool  # noqa: E402

if "pyostrel" not in sys.modules and importlib.util.find_spec("pyostrel") is None:
    fake_tool.install_stub_package()

import ostrel  # noqa: E402


@pytest.fixture
def install(monkeypatch):
    """install(module=ostrel, tool=None): a fake (a fresh one unless given)
    as the module's pyostrel, time, np and os until the test ends."""
    def install(module=ostrel, tool=None):
        return fake_tool.install(tool or fake_tool.Tool(), module, monkeypatch.setattr)
    return install


@pytest.fixture
def tool(install):
    """The recording fake, installed in ostrel."""
    return install()


@pytest.fixture
def opened(tool):
    """An instance constructed against the fake, with the log cleared."""
    o = ostrel.Ostrel("p", "c")
    tool.calls.clear()
    return o


@pytest.fixture(scope="session")
def crash_reports(tmp_path_factory):
    """(the Python line that makes a child write its crashing thread's C
    stack, the roots that place its frames); skips without a C compiler."""
    if sys.platform == "win32":
        pytest.skip("the crash report is written from a POSIX signal handler (tests/native/crash_report.c); "
                    "Windows reports a crash as a structured exception, which it does not read")
    import crash_report
    folder = str(tmp_path_factory.mktemp("crash-report"))
    if crash_report.build(folder) is None:
        pytest.skip("no C compiler to build tests/native/crash_report.c, which tells whose code crashed")
    helper = os.path.join(folder, "crash_report.so")
    return crash_report.install_line(helper), crash_report.roots(helper)


@pytest.fixture(scope="session")
def crash_targets(crash_reports, tmp_path_factory):
    """crash_reports with a stand-in for the module's library that crashes on
    request (tests/native/crash_targets.c): (the install line, roots naming
    the stand-in as the module, a line that loads it as `targets`)."""
    import crash_report
    install, roots = crash_reports
    out = str(tmp_path_factory.mktemp("crash-targets") / "crash_targets.so")
    crash_report.compile_library("crash_targets.c", out, "-O0")  # -O0: no tail call turns a call into a jump
    return install, dict(roots, ostrel=os.path.realpath(out)), f"import ctypes; targets = ctypes.PyDLL({out!r})\n"


@pytest.fixture
def run_python():
    """Runs Python code in a fresh interpreter; the fake package is importable
    there. Keywords beyond check go to subprocess.run (creationflags)."""
    here = os.path.dirname(__file__)

    def run(code, *args, check=True, **popen):
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [here, os.environ.get("PYTHONPATH")])))
        prelude = "import fake_tool, importlib.util\n" \
                  "if importlib.util.find_spec('pyostrel') is None: fake_tool.install_stub_package()\n"
        proc = subprocess.run([sys.executable, *args, "-c", prelude + textwrap.dedent(code)],
                              capture_output=True, text=True, env=env, timeout=120, **popen)
        if check and proc.returncode != 0:
            raise AssertionError(f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}")
        return proc

    return run
