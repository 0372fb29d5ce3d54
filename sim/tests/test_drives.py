import os
import re
from pathlib import Path

import pytest

import pyostrel
from pyostrel import sim


@pytest.mark.parametrize("given, expected", [
    ("E:\\Ostrel\\OstrelProject", "E/Ostrel/OstrelProject"),
    ("E:\\Ostrel\\OstrelProject\\config.ocf", "E/Ostrel/OstrelProject/config.ocf"),
    ("E:", "E"),
    ("E:\\", "E"),
    ("E:test.mf4", "E/test.mf4"),             # os.path.join("E:", ...) on Windows
    ("E:/test.mf4", "E/test.mf4"),            # os.path.join("E:", ...) on POSIX
    ("e:\\runs\\x.mf4", "E/runs/x.mf4"),
    ("D:/a//b\\c", "D/a/b/c"),
    ("E:\\a\\.\\b", "E/a/b"),
    ("E:\\a\\..\\..\\..\\b", "E/b"),          # never above the drive's root
])
def test_drive_paths_map_under_root(drives, given, expected):
    assert sim.map_path(given) == str(drives / expected)


def test_join_with_default_log_dir_reaches_drive_root(drives):
    assert sim.map_path(os.path.join("E:", "test.mf4")) == str(drives / "E" / "test.mf4")


@pytest.mark.parametrize("given", ["/tmp/run.mf4", "runs/a.mf4", "a\\b.mf4", ""])
def test_posix_paths_unchanged(drives, given):
    assert sim.map_path(given) == given


def test_pathlike_accepted(drives):
    assert sim.map_path(Path("/tmp/x")) == "/tmp/x"


@pytest.mark.parametrize("given", [None, b"E:\\x"])
def test_paths_of_other_types_rejected(drives, given):
    with pytest.raises(TypeError):
        sim.map_path(given)


# Paths the Windows bench PC would refuse, or that would leave the drives.
REFUSED = [
    ("\\\\server\\share\\x.mf4", "network"),
    ("//host/share/x.mf4", "network"),
    ("\\/host\\share\\x.mf4", "network"),
    ("/\\host/share/x.mf4", "network"),
    ("\\\\?\\UNC\\server\\share\\x.mf4", "network"),
    ("\\\\.\\pipe\\x", "network"),
    ("E:\\CON", "reserved device name"),
    ("E:\\con.mf4", "reserved device name"),
    ("E:\\Nul.tar.gz", "reserved device name"),
    ("E:\\COM1\\x.mf4", "reserved device name"),
    ("E:\\lpt9.mf4", "reserved device name"),
    ("E:\\aux .mf4", "reserved device name"),
    ("E:\\a<b.mf4", "'<'"),
    ("E:\\a>b.mf4", "'>'"),
    ("E:\\a:b.mf4", "':'"),
    ('E:\\a"b.mf4', "'\"'"),
    ("E:\\a|b.mf4", "'|'"),
    ("E:\\a?b.mf4", "'?'"),
    ("E:\\*.mf4", "'*'"),
    ("E:\\a\x00b.mf4", "'\\x00'"),
    ("E:\\a\tb.mf4", "'\\t'"),
    ("runs/a:b.mf4", "':'"),
    ("E:\\run.mf4.", "ends in a dot"),
    ("E:\\run.mf4 ", "ends in a space"),
    ("E:\\runs.\\x.mf4", "ends in a dot"),
]


@pytest.mark.parametrize("given, reason", REFUSED)
def test_what_windows_refuses_is_refused(drives, given, reason):
    with pytest.raises(pyostrel.InvalidPathError, match=re.escape(reason)) as err:
        sim.map_path(given)
    assert isinstance(err.value, OSError) and isinstance(err.value, ValueError)
    assert repr(given) in str(err.value)


@pytest.mark.parametrize("given", [r"E:\CONSOLE.mf4", r"E:\COM10.mf4", r"E:\nul_run.mf4",
                                   r"E:\.hidden", r"E:\a..b", r"E:\ a.mf4", r"E:\x\..\y"])
def test_names_windows_takes_are_taken(drives, given):
    assert sim.map_path(given).startswith(str(drives / "E"))


@pytest.mark.parametrize("given, reason", REFUSED[::4] + [("Q:\\x.mf4", "drive Q: is not mapped")])
def test_refused_recording_paths_are_recording_path_errors(tool, drives, given, reason):
    before = sorted(p.name for p in drives.iterdir())
    with pytest.raises(pyostrel.RecordingPathError, match=re.escape(reason)):
        tool.rec.set_mdf_filename(given)
    assert sorted(p.name for p in drives.iterdir()) == before  # no drive folder made


def test_drive_with_a_folder_is_mapped(tool, drives, record):
    (drives / "Q").mkdir()
    tool.rec.set_mdf_filename("Q:\\runs\\x.mf4")
    record(tool, 1)
    assert (drives / "Q" / "runs" / "x.mf4").is_file()


@pytest.mark.parametrize("project", ["//host/share/Proj", "\\\\host\\share\\Proj", "E:\\Proj."])
def test_refused_project_paths(make_project, clock, project):
    make_project()
    with pytest.raises(pyostrel.InvalidPathError):
        pyostrel.Ostrel(project_path=project)


def test_root_from_environment_at_each_use(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("OSTREL_SIM_DRIVES", "rel/drives")
    assert sim.map_path("E:\\x") == str(tmp_path / "rel" / "drives" / "E" / "x")
    monkeypatch.setenv("OSTREL_SIM_DRIVES", str(tmp_path / "other"))
    assert sim.map_path("E:\\x") == str(tmp_path / "other" / "E" / "x")


def test_default_root_when_unset(tmp_path, monkeypatch):
    monkeypatch.delenv("OSTREL_SIM_DRIVES", raising=False)
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    assert sim.map_path("E:\\x") == str(tmp_path / "data" / "ostrel-sim" / "drives" / "E" / "x")
