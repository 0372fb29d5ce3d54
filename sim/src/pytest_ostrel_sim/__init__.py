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
* ``ostrel_tool``: an ``ostrel.Ostrel`` opened on that project, closed after
  the test.
"""

import os
import shutil
from types import SimpleNamespace

import pytest

PROJECT_PATH = "E:\\Ostrel\\OstrelProject"


def pytest_addoption(parser):
    parser.addini("ostrel_sim_project",
                  "folder (relative to the rootdir) holding the project that the "
                  "ostrel_project fixture copies to E:\\Ostrel\\OstrelProject; "
                  "default: the demo project of ostrel-sim")
    parser.addini("ostrel_sim_config",
                  "configuration file in that folder (default: config.ocf)",
                  default="config.ocf")


@pytest.fixture
def ostrel_drives(tmp_path, monkeypatch):
    """The drives root of this test (drive E is ``<root>/E``), as a pathlib.Path."""
    root = tmp_path / "drives"
    (root / "E").mkdir(parents=True)
    monkeypatch.setenv("OSTREL_SIM_DRIVES", str(root))
    return root


@pytest.fixture
def ostrel_clock(monkeypatch):
    """A virtual clock: applications opened during the test and ostrel's waits use it."""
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
def ostrel_project(request, ostrel_drives):
    """``path`` and ``ocf`` (drive paths) and ``folder`` (host path) of the project."""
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
    return SimpleNamespace(path=PROJECT_PATH, ocf=f"{PROJECT_PATH}\\{config}", folder=folder)


@pytest.fixture
def ostrel_tool(ostrel_project, ostrel_clock):
    """An ``ostrel.Ostrel`` on the project, online; closed (recording written) after the test."""
    import ostrel

    tool = ostrel.Ostrel(ostrel_project.path, ostrel_project.ocf)
    yield tool
    tool.close()
