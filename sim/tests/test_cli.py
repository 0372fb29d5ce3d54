"""The ostrel-sim command, run as a user runs it: in a process of its own."""

import importlib.metadata
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

import pyostrel
from pyostrel import sim

SERVED_AND_LEFT_OUT = """ASAP2_VERSION 1 71
/begin PROJECT P ""
  /begin MODULE Dev ""
    /begin MOD_COMMON "" BYTE_ORDER MSB_LAST /end MOD_COMMON
    /begin RECORD_LAYOUT RL_UW FNC_VALUES 1 UWORD ROW_DIR DIRECT /end RECORD_LAYOUT
    /begin CHARACTERISTIC Gain "" VALUE 0x10 RL_UW 0 NO_COMPU_METHOD 0 100 PHYS_UNIT "V" VENDOR_FLAG
    /end CHARACTERISTIC
    /begin CHARACTERISTIC Label "" ASCII 0x20 RL_UW 0 NO_COMPU_METHOD 0 255 NUMBER 8 /end CHARACTERISTIC
  /end MODULE
/end PROJECT
"""


def ostrel_sim(*args, check=True):
    """``python -m pyostrel.sim ARGS``, warnings shown as errors would be."""
    proc = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-m", "pyostrel.sim", *args],
                          capture_output=True, text=True, timeout=120, env=dict(os.environ))
    if check and proc.returncode != 0:
        pytest.fail(f"ostrel-sim {' '.join(args)}: exit {proc.returncode}\n{proc.stderr}")
    return proc


@pytest.fixture
def described_project(drives):
    """E:\\Dev: a description with one object served and one left out, and its .ocf."""
    folder = drives / "E" / "Dev"
    folder.mkdir()
    (folder / "dev.a2l").write_text(SERVED_AND_LEFT_OUT)
    (folder / "dev.ocf").write_text('{"module": {"name": "Dev", "a2l": "dev.a2l", "signals": {"Speed":'
                                    ' {"unit": "rpm", "rate": 50, "waveform": {"kind": "ramp", "slope": 1}}}}}')
    return folder


@pytest.fixture
def recording(open_tool, record, drives):
    """E:\\run.mf4: 2 s of the small device (Fast at 100 Hz, Level at 10 Hz, ...)."""
    tool = open_tool()
    tool.rec.set_mdf_filename("E:\\run.mf4")
    record(tool, 2.0)
    tool.app.exit()
    return drives / "E" / "run.mf4"


# -- projects -------------------------------------------------------------

def test_check_says_what_is_served_and_what_is_left_out_and_why(described_project):
    out = ostrel_sim("check", "E:\\Dev").stdout
    assert "device module: 'Dev'" in out
    assert "1 calibration object (1 scalar)" in out
    assert "1 measurement the recorder records: Speed" in out
    left_out = out.split("left out:", 1)[1]
    assert "ASCII" in left_out and "'Label'" in left_out
    assert "VENDOR_FLAG" in left_out  # the unknown keyword, as a note
    assert out.rstrip().endswith("OK: loads as a test would load it")


@pytest.mark.parametrize("args, message", [
    (["E:\\Missing"], "project folder 'E:\\\\Missing'"),
    (["E:\\Dev", "absent.ocf"], "configuration file 'E:\\\\Dev\\\\absent.ocf'"),
    (["E:\\Dev", "broken.ocf"], "broken.ocf: line 1, column 2"),
    (["E:\\Two"], "2 .ocf files (a.ocf, b.ocf); name the one to load"),
], ids=["no project", "no ocf", "broken ocf", "which ocf"])
def test_check_fails_with_the_tools_message_and_status_1(described_project, args, message):
    (described_project / "broken.ocf").write_text("{oops")
    two = described_project.parent / "Two"
    two.mkdir()
    for name in ("a.ocf", "b.ocf"):
        shutil.copy(described_project / "dev.ocf", two / name)
    proc = ostrel_sim("check", *args, check=False)
    assert proc.returncode == 1 and proc.stdout == ""
    assert proc.stderr.startswith("ostrel-sim check: error: ") and message in proc.stderr


def test_objects_lists_names_kinds_units_shapes(example_project):
    device = sim_device(example_project)
    out = ostrel_sim("objects", str(example_project), "config.ocf").stdout.splitlines()
    assert out[0].split() == ["name", "kind", "unit", "shape", "rate"]
    rows = {line.split()[0]: line.split() for line in out[1:]}
    assert list(rows) == [o.name for o in device.list_calibration_objects() + device.list_measurements()]
    assert rows["IdleSpeedTarget"] == ["IdleSpeedTarget", "scalar", "rpm", "-", "-"]
    assert rows["IgnitionAdvance"][1:] == ["map", "deg", "5", "x", "3", "-"]
    assert rows["EngineSpeed"][1:] == ["measurement", "rpm", "-", "100", "Hz"]


def sim_device(folder: Path):
    app = pyostrel.Ostrel(project_path=str(folder))
    app.load_ocf_file(str(folder / "config.ocf"))
    return app.get_module_by_index(0)


# -- recordings -----------------------------------------------------------

def test_show_reports_what_asammdf_reads_back(recording):
    channels = sim.read(recording)
    out = ostrel_sim("show", "E:\\run.mf4").stdout.splitlines()
    assert out[0].endswith(f": {len(channels)} channels, 2.000 s")
    rows = {line.split()[0]: line.split() for line in out[2:]}
    assert sorted(rows) == sorted(channels)
    for name, (timestamps, samples, unit) in channels.items():
        assert rows[name][1] == (unit or "-") and rows[name][2] == str(len(samples))
    assert rows["Fast"][3:7] == ["0.000", "..", "2.000", "s"]
    assert rows["Fast"][7:9] == ["100", "Hz"] and rows["Level"][7:9] == ["10", "Hz"]
    assert rows["Level"][9:] == ["2", "2"]  # Gain, constant


def test_show_refuses_what_is_not_a_recording(drives):
    (drives / "E" / "notes.mf4").write_text("not MDF")
    for path, message in (("E:\\absent.mf4", "not found"), ("E:\\notes.mf4", "not a readable MDF4 recording")):
        proc = ostrel_sim("show", path, check=False)
        assert proc.returncode == 1 and message in proc.stderr


def test_plot_writes_a_png_of_the_channels_asked_for(recording, tmp_path):
    image = pytest.importorskip("matplotlib.image")
    png = tmp_path / "run.png"
    out = ostrel_sim("plot", "E:\\run.mf4", "Fast", "Level", "-o", str(png)).stdout
    assert out.strip() == str(png)
    height, width, _ = image.imread(png).shape
    assert (width, height) == (900, int(100 * (1.6 * 2 + 0.8)))  # 9 in wide, two panels, 100 dpi


def test_plot_names_a_missing_channel_with_the_nearest(recording, tmp_path):
    pytest.importorskip("matplotlib")
    proc = ostrel_sim("plot", "E:\\run.mf4", "Fats", "-o", str(tmp_path / "x.png"), check=False)
    assert proc.returncode == 1 and "has no channel 'Fats' (it has Fast)" in proc.stderr
    assert not (tmp_path / "x.png").exists()


def test_plot_without_matplotlib_says_how_to_get_it(recording, tmp_path):
    blocker = tmp_path / "blocker"
    blocker.mkdir()
    (blocker / "matplotlib.py").write_text("raise ImportError('blocked for the test')")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(blocker), os.environ.get("PYTHONPATH", "")]))
    proc = subprocess.run([sys.executable, "-m", "pyostrel.sim", "plot", "E:\\run.mf4", "-o", str(tmp_path / "x.png")],
                          capture_output=True, text=True, timeout=120, env=env)
    assert proc.returncode == 1
    assert "matplotlib, which is not installed" in proc.stderr and "ostrel-sim[plot]" in proc.stderr


# -- drives and the command itself -------------------------------------------

def test_drives_says_where_each_letter_maps_and_how_to_change_it(drives):
    (drives / "D").mkdir()
    out = ostrel_sim("drives").stdout
    assert f"drives root: {drives} (OSTREL_SIM_DRIVES=" in out
    assert f"  D:  {drives / 'D'}" in out and f"  E:  {drives / 'E'}" in out
    assert "OSTREL_SIM_DRIVES=" in out.splitlines()[-1]


def test_console_script_and_module_agree():
    # One version: pyostrel.__version__, which the distribution's metadata takes.
    try:
        assert importlib.metadata.version("ostrel-sim") == pyostrel.__version__
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("ostrel-sim is not installed as a distribution")
    script = Path(sysconfig.get_path("scripts")) / ("ostrel-sim.exe" if os.name == "nt" else "ostrel-sim")
    if not script.is_file():
        pytest.skip("ostrel-sim is not installed as a command here")
    proc = subprocess.run([str(script), "--version"], capture_output=True, text=True, timeout=120)
    assert proc.stdout.strip() == f"ostrel-sim {pyostrel.__version__}" == ostrel_sim("--version").stdout.strip()
    assert proc.stderr == ""
