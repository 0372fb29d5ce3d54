import os
from pathlib import Path

import pytest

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


@pytest.mark.parametrize("given, error", [
    ("\\\\server\\share\\x.mf4", ValueError),
    (None, TypeError),
    (b"E:\\x", TypeError),
])
def test_unusable_paths_rejected(drives, given, error):
    with pytest.raises(error):
        sim.map_path(given)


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
