"""A user's tests on the plugin's fixtures, annotated as mypy --strict wants them.

Checked by mypy against the installed packages and run by the suite, which
shows that each fixture gives what its annotation says.
"""

from __future__ import annotations

import importlib.util
from pathlib import Path
from typing import TYPE_CHECKING

import numpy as np
import pytest

import pyostrel
from pyostrel import sim
from pyostrel.calibration_object import MapCalibrationObject
from pytest_ostrel_sim import MakeProject, OstrelProject

if TYPE_CHECKING:
    from ostrel import Ostrel


def test_pyostrel_on_the_fixtures(ostrel_drives: Path, ostrel_clock: sim.VirtualClock,
                                  ostrel_project: OstrelProject) -> None:
    assert isinstance(ostrel_drives, Path) and isinstance(ostrel_clock, sim.VirtualClock)
    assert isinstance(ostrel_project, OstrelProject)
    assert sim.map_path(ostrel_project.path) == str(ostrel_project.folder)
    app = pyostrel.Ostrel(project_path=ostrel_project.path)
    app.load_ocf_file(ocf_file=ostrel_project.ocf)
    module = app.get_module_by_index(0)
    module.switch_ecu_on_offline(online=True)
    table = module.get_calibration_object("IgnitionAdvance")
    assert isinstance(table, MapCalibrationObject)
    table.values = np.full(table.values.shape, 20.0)
    recorder = app.get_recorder_by_index(0)
    recorder.set_mdf_filename("E:\\typed.mf4")
    recorder.start()
    app.start_data_acquisition()
    ostrel_clock.sleep(1)
    app.stop_data_acquisition()
    app.exit()
    angle = sim.read("E:\\typed.mf4")["IgnitionAngle"][1]
    assert len(angle) == 21 and np.all(angle == 20.0)  # 1 s at 20 Hz
    assert (ostrel_drives / "E" / "typed.mf4").is_file()


@pytest.mark.skipif(importlib.util.find_spec("ostrel") is None,
                    reason="the compiled ostrel module is not installed")
def test_ostrel_tool(ostrel_tool: Ostrel, ostrel_clock: sim.VirtualClock) -> None:
    import ostrel

    assert isinstance(ostrel_tool, ostrel.Ostrel)
    ostrel_tool.set_sig("IdleSpeedTarget", 1000)
    gain = ostrel_tool.get_sig("IdleSpeedTarget")
    assert isinstance(gain, float) and gain == 1000.0
    ostrel_tool.start_mse()
    ostrel_clock.sleep(1)
    ostrel_tool.stop_mse()
    assert ostrel_clock.monotonic() == 4  # 1 s and the 3 s post-trigger wait


@pytest.mark.skipif(importlib.util.find_spec("ostrel") is None,
                    reason="the compiled ostrel module is not installed")
def test_ostrel_faults(ostrel_tool: Ostrel, ostrel_faults: sim.Faults) -> None:
    assert ostrel_faults is sim.faults
    fault: sim.Fault = ostrel_faults.arm("read:IdleSpeedTarget", TimeoutError, after=1)
    assert ostrel_tool.get_sig("IdleSpeedTarget") == 800.0
    with pytest.raises(TimeoutError, match="injected fault"):
        ostrel_tool.get_sig("IdleSpeedTarget")
    assert (fault.fired, fault.armed, fault.calls) == (1, False, 2)
    ostrel_faults.arm("device_offline", at=2.5, always=True).disarm()
    ostrel_faults.disarm("exit")
    assert ostrel_faults.armed == []


@pytest.mark.ostrel_project(at="E:\\Ostrel\\Typed")
def test_placed_projects(ostrel_project: OstrelProject, ostrel_make_project: MakeProject,
                         ostrel_clock: sim.VirtualClock, ostrel_faults: sim.Faults) -> None:
    assert ostrel_project.path == "E:\\Ostrel\\Typed"
    second = ostrel_make_project(ostrel_project.folder, at="E:\\Ostrel\\Second")
    assert second.ocf == "E:\\Ostrel\\Second\\config.ocf"
    app = pyostrel.Ostrel(project_path=second.path)
    app.load_ocf_file(ocf_file=second.ocf)
    fault = ostrel_faults.arm("write:FanOnTemp", always=True, expect_fire=False)
    assert (fault.expect_fire, fault.declared, fault.fired) == (False, False, 0)
    app.exit()
