"""Placing a project on a test's simulated drives."""

from __future__ import annotations

import os
import shutil
from dataclasses import dataclass
from pathlib import Path, PureWindowsPath
from typing import Protocol

import pytest

# Where ostrel_project places its project.
PROJECT_PATH = "E:\\Ostrel\\OstrelProject"

# A folder on the host: a text or a path object.
HostPath = str | os.PathLike[str]


@dataclass
class OstrelProject:
    """A placed project: drive paths for the tool, the folder on the host."""

    path: str
    ocf: str
    folder: Path


class MakeProject(Protocol):
    """The type of ``ostrel_make_project``: places a project, returns it."""

    def __call__(self, source: HostPath | None = None, *, at: str = PROJECT_PATH,
                 ocf: str | None = None) -> OstrelProject: ...


def place(config: pytest.Config, drives: Path, source: HostPath | None, at: str,
          ocf: str | None) -> OstrelProject:
    """Copy the project folder ``source`` to the drive path ``at`` on the drives root ``drives``.

    ``source`` relative to the rootdir; None for the ini option's project or
    the demo project.  ``ocf`` None: for those, the ini option's file name;
    for a folder given, its only ``.ocf`` file.
    """
    if source is None:
        folder = default_source(config)
        if ocf is None:
            ocf = str(config.getini("ostrel_sim_config"))
    else:
        folder = config.rootpath / os.fspath(source)
        if not folder.is_dir():
            raise FileNotFoundError(f"no project folder {str(folder)!r} to place at {at!r}")
        if ocf is None:
            ocf = only_ocf(folder)
    if not isinstance(ocf, str):
        raise TypeError(f"ocf must be a file name in the project folder, not {ocf!r}")
    path = drive_path(at)
    from pyostrel import sim

    # The drive's folder makes it a simulated drive also where the host has one of that letter.
    (drives / path[0].upper()).mkdir(exist_ok=True)
    target = Path(sim.map_path(path))
    if drives not in target.parents:
        raise ValueError(f"cannot place a project at {path!r}: it maps to {str(target)!r}, "
                         f"outside the test's drives {str(drives)!r}")
    if target.exists():
        raise FileExistsError(f"cannot place a project at {path!r}: {str(target)!r} exists "
                              "(placed there already in this test?)")
    shutil.copytree(folder, target)
    return OstrelProject(path=path, ocf=f"{path}\\{ocf}", folder=target)


def default_source(config: pytest.Config) -> Path:
    """The folder named by the ini option ``ostrel_sim_project``, else the demo project."""
    source = config.getini("ostrel_sim_project")
    if source:
        folder = config.rootpath / str(source)
        if not folder.is_dir():
            raise pytest.UsageError(f"ostrel_sim_project: no folder {str(folder)!r}")
        return folder
    from importlib.resources import files
    return Path(str(files("pyostrel") / "demo_project"))


def only_ocf(folder: Path) -> str:
    names = sorted(p.name for p in folder.glob("*.ocf"))
    if len(names) != 1:
        held = f"holds {', '.join(names)}" if names else "holds no .ocf file"
        raise ValueError(f"project folder {str(folder)!r} {held}: "
                         "name its configuration file with ocf=")
    return names[0]


def drive_path(at: object) -> str:
    """``at`` as a folder path on a drive, with backslashes; ValueError if it is not one."""
    if not isinstance(at, str):
        raise TypeError(f"at must be a drive path such as E:\\Ostrel\\Project, "
                        f"not {type(at).__name__}")
    windows = PureWindowsPath(at)
    if len(windows.drive) != 2 or not windows.root or len(windows.parts) < 2:
        raise ValueError(f"at must be a folder on a drive, such as E:\\Ostrel\\Project, "
                         f"not {at!r}")
    return str(windows)
