"""pytest fixtures for testing scripts against the simulated tool.

Loaded by pytest wherever ostrel-sim is installed (entry point ``ostrel-sim``
in the ``pytest11`` group; ``-p no:ostrel-sim`` turns it off).  It does
nothing until a test asks for one of its fixtures, and imports the tool's
packages only then:

* ``ostrel_drives``: a private drives root under the test's ``tmp_path``, with
  an empty drive E; recordings the test makes stay there after it.
* ``ostrel_clock``: a virtual clock for the applications the test opens, also
  installed as ``ostrel.time``, so the module's 3 s wait at stop costs nothing.
* ``ostrel_project``: the project the tool opens, copied to
  ``E:\\Ostrel\\OstrelProject``: the folder named by the ini option
  ``ostrel_sim_project``, else a demo project that comes with ostrel-sim;
  the marker ``ostrel_project`` places another one.  An :class:`OstrelProject`.
* ``ostrel_make_project``: places projects where the test says
  (a :class:`MakeProject`).
* ``ostrel_faults``: ``pyostrel.sim.faults``, to arm faults with; every fault
  is disarmed after the test, and a passed test fails if a fault it armed
  never fired (unless armed with ``expect_fire=False``).
* ``ostrel_tool``: an ``ostrel.Ostrel`` opened on that project with the
  virtual clock of ``ostrel_clock`` installed; faults disarmed and the tool
  closed after the test.
"""

from __future__ import annotations

from collections.abc import Generator, Iterator
from pathlib import Path
from typing import TYPE_CHECKING, Any

import pytest

from .projects import PROJECT_PATH, HostPath, MakeProject, OstrelProject, place

if TYPE_CHECKING:
    import ostrel
    from pyostrel.sim import Fault, Faults, VirtualClock

__all__ = ["MakeProject", "OstrelProject", "PROJECT_PATH"]

_CALL_REPORT = pytest.StashKey[pytest.TestReport]()


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "ostrel_project(source=None, *, at=..., ocf=None): the project that "
        "ostrel_project (and so ostrel_tool) places, with the arguments of ostrel_make_project "
        "(at: a drive path, default E:\\Ostrel\\OstrelProject)")


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item) -> Generator[None, Any, None]:
    # Kept for ostrel_faults, which judges unfired faults only after a test that passed.
    outcome = yield
    report = outcome.get_result()
    if report.when == "call" and "ostrel_faults" in getattr(item, "fixturenames", ()):
        item.stash[_CALL_REPORT] = report


def pytest_addoption(parser: pytest.Parser) -> None:
    parser.addini("ostrel_sim_project",
                  "folder (relative to the rootdir) holding the project that the "
                  "ostrel_project fixture copies to E:\\Ostrel\\OstrelProject; "
                  "default: the demo project of ostrel-sim")
    parser.addini("ostrel_sim_config",
                  "configuration file in that folder (default: config.ocf)",
                  default="config.ocf")


@pytest.fixture
def ostrel_drives(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> Path:
    """The drives root of this test (drive E is ``<root>/E``), as a pathlib.Path.

    Sets up ``<tmp_path>/drives/E`` and points ``OSTREL_SIM_DRIVES`` at it;
    afterwards the variable is restored and the files stay for inspection.
    """
    root = tmp_path / "drives"
    (root / "E").mkdir(parents=True)
    monkeypatch.setenv("OSTREL_SIM_DRIVES", str(root))
    return root


@pytest.fixture
def ostrel_clock(monkeypatch: pytest.MonkeyPatch) -> Iterator[VirtualClock]:
    """A virtual clock: applications opened during the test and ostrel's waits use it.

    Sets up a ``VirtualClock`` at 0 as the sim's default clock and as
    ``ostrel.time`` (when ostrel is installed); afterwards both are restored.
    """
    from pyostrel import sim

    clock = sim.VirtualClock()
    previous = sim.use_clock(clock)
    try:
        import ostrel
    except ImportError:  # testing against pyostrel alone
        pass
    else:
        monkeypatch.setattr(ostrel, "time", clock)
    yield clock
    sim.use_clock(previous)


@pytest.fixture
def ostrel_make_project(request: pytest.FixtureRequest, ostrel_drives: Path) -> MakeProject:
    """Places a project for this test: ``ostrel_make_project(source=None, *, at=..., ocf=None)``.

    Copies the folder ``source`` (relative to the rootdir; None: the project
    of ``ostrel_project``) to the drive path ``at`` (default
    ``E:\\Ostrel\\OstrelProject``) and returns it as an :class:`OstrelProject`
    with the configuration file ``ocf`` (default: the folder's only ``.ocf``
    file).  Nothing to tear down: the copies stay with the test's files.
    """
    def make(source: HostPath | None = None, *, at: str = PROJECT_PATH,
             ocf: str | None = None) -> OstrelProject:
        return place(request.config, ostrel_drives, source, at, ocf)
    return make


@pytest.fixture
def ostrel_project(request: pytest.FixtureRequest,
                   ostrel_make_project: MakeProject) -> OstrelProject:
    """``path`` and ``ocf`` (drive paths) and ``folder`` (host path) of the project.

    Sets up a copy of the project in ``E:\\Ostrel\\OstrelProject`` of
    ``ostrel_drives``, or the one that the test's marker
    ``@pytest.mark.ostrel_project(source, at=..., ocf=...)`` names, placed by
    ``ostrel_make_project``; nothing to tear down.
    """
    marker = request.node.get_closest_marker("ostrel_project")
    if marker is None:
        return ostrel_make_project()
    try:
        return ostrel_make_project(*marker.args, **marker.kwargs)
    except TypeError as exc:
        raise TypeError(f"@pytest.mark.ostrel_project: {exc}") from None


class _Watch:
    """The faults armed during one test, taken note of before they are disarmed."""

    def __init__(self, faults: Faults) -> None:
        self.faults = faults
        self.before = set(faults.armed)
        self.unfired: list[Fault] = []

    def disarm(self) -> None:
        self.unfired += [fault for fault in self.faults.armed
                         if fault not in self.before and not fault.declared
                         and fault.expect_fire and fault.fired == 0]
        self.faults.disarm()

    def message(self) -> str:
        def shown(fault: Fault) -> str:
            calls = f"{fault.calls} call{'' if fault.calls == 1 else 's'} counted"
            return f"{fault.site!r} ({fault.rule()}, {calls})"
        if len(self.unfired) == 1:
            return (f"fault {shown(self.unfired[0])} was armed in this test but never fired; "
                    "if it is there only in case, arm it with expect_fire=False")
        listed = ", ".join(map(shown, self.unfired))
        return (f"{len(self.unfired)} faults armed in this test never fired: {listed}; "
                "arm a fault that is there only in case with expect_fire=False")


_WATCH = pytest.StashKey[_Watch]()


@pytest.fixture
def ostrel_faults(request: pytest.FixtureRequest) -> Iterator[Faults]:
    """``pyostrel.sim.faults``: arm faults at the tool's sites for this test.

    Arms nothing itself; afterwards every fault still armed, those a
    configuration file declared included, is disarmed, and a test that
    passed fails if a fault it armed never fired, unless that fault was
    armed with ``expect_fire=False``.
    """
    from pyostrel import sim

    watch = request.node.stash[_WATCH] = _Watch(sim.faults)
    yield sim.faults
    watch.disarm()
    report = request.node.stash.get(_CALL_REPORT, None)
    if watch.unfired and report is not None and report.passed:
        pytest.fail(watch.message(), pytrace=False)


@pytest.fixture
def ostrel_tool(request: pytest.FixtureRequest, ostrel_project: OstrelProject,
                ostrel_clock: VirtualClock, ostrel_faults: Faults) -> Iterator[ostrel.Ostrel]:
    """An ``ostrel.Ostrel`` on the project, online, waiting on the virtual clock.

    Sets up the tool (through ``ostrel_clock``, its application and ostrel's
    ``time`` use the virtual clock).  Afterwards it disarms every fault, so
    that none fires while cleaning up (``ostrel_faults`` still reports those
    that never fired), and closes the tool: a measurement still running is
    stopped and written.
    """
    import ostrel

    tool = ostrel.Ostrel(ostrel_project.path, ostrel_project.ocf)
    yield tool
    request.node.stash[_WATCH].disarm()
    tool.close()
