"""The example scripts run against a copy of the example project."""

import os
import subprocess
import sys
from importlib.resources import files
from pathlib import Path

import pytest

from sample_files import EXAMPLES

pytestmark = pytest.mark.skipif(not (EXAMPLES / "record_with_calibration.py").is_file(),
                                reason="the examples are not here")


def test_example_project_is_the_demo_project():
    # The sim's tests (example_project) and the plugin's default project use
    # the copy that ships in pyostrel.
    def tree(root):
        return {p.relative_to(root): p.read_bytes() for p in root.rglob("*") if p.is_file()}
    demo = Path(str(files("pyostrel") / "demo_project"))
    assert tree(EXAMPLES / "drives/E/Ostrel/OstrelProject") == tree(demo)


def run(script, *args, drives):
    env = dict(os.environ, OSTREL_SIM_DRIVES=str(drives))
    return subprocess.run([sys.executable, str(EXAMPLES / script), *args], env=env,
                          capture_output=True, text=True, timeout=120, check=True).stdout


def test_record_then_plot(example_project, drives):
    pytest.importorskip("ostrel")
    out = run("record_with_calibration.py", "--fast", drives=drives)
    recording = drives / "E" / "calibration_step.mf4"
    assert str(recording) in out
    assert "EngineSpeed" in out and "701 samples" in out  # 2 s + 2 s + 3 s at 100 Hz
    assert "IdleSpeedTarget after:  1100 rpm" in out

    pytest.importorskip("matplotlib")
    png = drives / "plot.png"
    assert run("plot_recording.py", "E:\\calibration_step.mf4", "-o", str(png),
               drives=drives).strip() == str(png)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_read_map_from_description(drives):
    pytest.importorskip("ostrel")
    import shutil
    shutil.copytree(EXAMPLES / "drives/E/Ostrel/EngineProject", drives / "E/Ostrel/EngineProject")
    out = run("read_map_from_description.py", "--fast", drives=drives)
    assert "   10.0    8.0    6.0\n" in out  # the first row of IgnitionAdvance, from engine.hex
    assert "EngineSpeed: 301 samples [rpm], 930.00 .. 970.00" in out  # 950 +- 20 after the write
    assert "ThrottlePosition: 31 samples [%]" in out
    assert out.strip().endswith(str(drives / "E" / "engine_run.mf4"))
