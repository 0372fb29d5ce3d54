import os
import re
from pathlib import Path, PureWindowsPath
from types import SimpleNamespace

import pytest

import pyostrel
from pyostrel import drives as drives_module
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
    (drives / expected.split("/")[0]).mkdir(exist_ok=True)  # a Windows host may have drive D
    assert sim.map_path(given) == str(drives / expected)


def test_join_with_default_log_dir_reaches_drive_root(drives):
    assert sim.map_path(os.path.join("E:", "test.mf4")) == str(drives / "E" / "test.mf4")


@pytest.mark.parametrize("given", ["/tmp/run.mf4", "runs/a.mf4", "a\\b.mf4", ""])
def test_posix_paths_unchanged(drives, given):
    assert sim.map_path(given) == given


def test_pathlike_accepted(drives):
    assert sim.map_path(Path("runs", "x.mf4")) == os.path.join("runs", "x.mf4")
    assert sim.map_path(PureWindowsPath("E:/runs/x.mf4")) == str(drives / "E" / "runs" / "x.mf4")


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
    if os.name == "nt":  # the real drives there
        assert sim.map_path("E:\\x") == "E:\\x"
    else:
        assert sim.map_path("E:\\x") == str(tmp_path / "data" / "ostrel-sim" / "drives" / "E" / "x")


@pytest.mark.parametrize("letter, has_folder, host_has_drive, simulated", [
    ("C", False, True, False),  # the host's drive, used as it is
    ("C", True, True, True),    # unless the root holds a folder for it
    ("E", True, False, True),
    ("Q", False, False, True),  # neither: mapped, so that errors name the missing folder
])
def test_windows_host_maps_the_letters_the_root_holds(drives, monkeypatch, letter, has_folder,
                                                      host_has_drive, simulated):
    monkeypatch.setattr(drives_module, "_ON_WINDOWS", True)
    monkeypatch.setattr(drives_module, "_host_has_drive", lambda drive: host_has_drive)
    if has_folder:
        (drives / letter).mkdir(exist_ok=True)
    given = f"{letter}:\\runs\\x.mf4"
    mapped = str(drives / letter / "runs" / "x.mf4")
    assert sim.map_path(given) == (mapped if simulated else given)
    assert drives_module.drive_folder(given) == (str(drives / letter) if simulated else None)
    monkeypatch.delenv("OSTREL_SIM_DRIVES")
    assert sim.map_path(given) == given  # unset: every drive is the host's


@pytest.mark.skipif(os.name != "nt", reason="the host's own drives exist only on Windows")
def test_windows_host_records_to_its_own_drive_beside_mapped_ones(tool, drives, tmp_path, record):
    # tmp_path is on the host's drive C: (or another real one), next to the mapped E:.
    assert sim.map_path(str(tmp_path)) == str(tmp_path)
    tool.rec.set_mdf_filename(str(tmp_path / "runs" / "x.mf4"))
    record(tool, 1)
    tool.rec.set_mdf_filename("E:\\y.mf4")
    record(tool, 1)
    assert (tmp_path / "runs" / "x.mf4").is_file() and (drives / "E" / "y.mf4").is_file()


@pytest.mark.skipif(os.name != "nt", reason="the host's own drives exist only on Windows")
def test_windows_host_without_the_variable_works_on_real_paths(make_project, clock, monkeypatch,
                                                               record):
    folder = make_project()  # C:\...\drives\E\Proj, a real folder
    monkeypatch.delenv("OSTREL_SIM_DRIVES")
    app = pyostrel.Ostrel(project_path=str(folder))
    app.load_ocf_file(ocf_file=str(folder / "config.ocf"))
    module = app.get_module_by_index(0)
    module.switch_ecu_on_offline(online=True)
    tool = SimpleNamespace(app=app, rec=app.get_recorder_by_index(0), clock=clock)
    tool.rec.set_mdf_filename(str(folder / "runs" / "x.mf4"))
    record(tool, 1)
    assert len(sim.read(str(folder / "runs" / "x.mf4"))["Fast"][1]) == 101
    app.exit()
