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
  ``ostrel_sim_project``, else a demo project that comes with ostrel-sim.
  An :class:`OstrelProject`.
* ``ostrel_faults``: ``pyostrel.sim.faults``, to arm faults with; every fault
  is disarmed after the test.
* ``ostrel_tool``: an ``ostrel.Ostrel`` opened on that project with the
  virtual clock of ``ostrel_clock`` installed; faults disarmed and the tool
  closed after the test.
"""

from __future__ import annotations

import os
import shutil
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING

import pytest

if TYPE_CHECKING:
    import ostrel
    from pyostrel.sim import Faults, VirtualClock

PROJECT_PATH = "E:\\Ostrel\\OstrelProject"


@dataclass
class OstrelProject:
    """The project of ``ostrel_project``: drive paths for the tool, the folder on the host."""

    path: str
    ocf: str
    folder: Path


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
def ostrel_project(request: pytest.FixtureRequest, ostrel_drives: Path) -> OstrelProject:
    """``path`` and ``ocf`` (drive paths) and ``folder`` (host path) of the project.

    Sets up a copy of the project in ``E:\\Ostrel\\OstrelProject`` of
    ``ostrel_drives``; nothing to tear down (the copy stays with the test's files).
    """
    source = request.config.getini("ostrel_sim_project")
    if source:
        source = os.path.join(str(request.config.rootpath), source)
        if not os.path.isdir(source):
            raise pytest.UsageError(f"ostrel_sim_project: no folder {source!r}")
    else:
        from importlib.resources import files
        source = str(files("pyostrel") / "demo_project")
    folder = ostrel_drives / "E" / "Ostrel" / "OstrelProject"
    shutil.copytree(source, folder)
    config = request.config.getini("ostrel_sim_config")
    return OstrelProject(path=PROJECT_PATH, ocf=f"{PROJECT_PATH}\\{config}", folder=folder)


@pytest.fixture
def ostrel_faults() -> Iterator[Faults]:
    """``pyostrel.sim.faults``: arm faults at the tool's sites for this test.

    Arms nothing itself; afterwards every fault still armed,
    those a configuration file declared included, is disarmed.
    """
    from pyostrel import sim

    yield sim.faults
    sim.faults.disarm()


@pytest.fixture
def ostrel_tool(ostrel_project: OstrelProject, ostrel_clock: VirtualClock,
                ostrel_faults: Faults) -> Iterator[ostrel.Ostrel]:
    """An ``ostrel.Ostrel`` on the project, online, waiting on the virtual clock.

    Sets up the tool (through ``ostrel_clock``, its application and ostrel's
    ``time`` use the virtual clock).  Afterwards it disarms every fault, so
    that none fires while cleaning up, and closes the tool: a measurement
    still running is stopped and written.
    """
    import ostrel

    tool = ostrel.Ostrel(ostrel_project.path, ostrel_project.ocf)
    yield tool
    ostrel_faults.disarm()
    tool.close()
