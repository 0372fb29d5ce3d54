"""A script on the simulated tool's own API, for mypy --strict against the installed package.

Never run: it only has to check (the suite makes the same calls). Each call
that must stay an error carries an ignore comment naming the error; mypy
--strict reports an ignore that matches no error, so a type that loosens fails
the check. Each rejected call fails at run time too.
"""

from pathlib import Path
from typing import cast

import numpy as np
import numpy.typing as npt
from typing_extensions import assert_type

import pyostrel
from pyostrel import sim
from pyostrel.calibration_object import (AxisCalibrationObject, CuboidCalibrationObject,
                                         CurveCalibrationObject, MapCalibrationObject,
                                         ScalarCalibrationObject)
from pyostrel.device import DeviceModule
from pyostrel.recorder import Recorder

FloatArray = npt.NDArray[np.float64]


def record_step(project: Path, recording: str) -> float:
    clock = sim.VirtualClock(start=0.0)
    previous = sim.use_clock(clock)
    app = pyostrel.Ostrel(project_path=project, modal_mode=True, clear_device_list=False)
    sim.use_clock(previous)
    app.load_ocf_file(ocf_file=project / "config.ocf")
    module = assert_type(app.get_module_by_index(0), DeviceModule)
    module.switch_ecu_on_offline(online=True)
    assert_type(module.online, bool)
    target = module.get_calibration_object("IdleSpeedTarget")
    assert isinstance(target, ScalarCalibrationObject)
    recorder = assert_type(app.get_recorder_by_index(0), Recorder)
    recorder.set_mdf_filename(recording)
    recorder.start()
    app.start_data_acquisition()
    assert_type(recorder.get_state(), pyostrel.RecorderState)
    target.value = 1100
    target.value = np.float32(1100.5)
    recorder.stop()
    clock.sleep(3)
    app.stop_data_acquisition()
    app.exit(close_ostrel=True)
    timestamps, samples, unit = sim.read(sim.map_path(recording))["EngineSpeed"]
    assert_type(unit, str)
    print(sim.summarize(recording), sim.drives_root())
    return assert_type(target.value, float) + float(samples[-1]) - float(timestamps[-1])


def tables(module: DeviceModule) -> tuple[FloatArray, FloatArray, str]:
    curve = module.get_calibration_object("PedalToThrottle")
    table = module.get_calibration_object("IgnitionAdvance")
    assert isinstance(curve, CurveCalibrationObject) and isinstance(table, MapCalibrationObject)
    before = assert_type(curve.values, FloatArray)
    curve.values = [0, 10, 20, 45, 72, 100]
    curve.values = np.linspace(0, 100, 6)
    table.values = table.values + 1.0
    (x,) = assert_type(curve.axes, tuple[FloatArray])
    speeds, loads = assert_type(table.axes, tuple[FloatArray, FloatArray])
    shared = module.get_calibration_object("SpeedPoints")
    assert isinstance(shared, AxisCalibrationObject)
    shared.values = assert_type(shared.values, FloatArray) * 2
    label = cast(ScalarCalibrationObject[str], module.get_calibration_object("VariantLabel"))
    label.value = assert_type(label.value, str).upper()
    module.write_image("E:\\Ostrel\\EngineProject\\tuned.hex")
    module.write_image(Path("tuned.s19"))
    cube = module.get_calibration_object("AirCharge")
    assert isinstance(cube, CuboidCalibrationObject)
    cube.values = [[[1.0, 2.0]], [[3.0, 4.0]]]
    _, _, z = assert_type(cube.axes, tuple[FloatArray, FloatArray, FloatArray])
    return before, table.values + x[0] + speeds[0] + loads[0] + z[0], curve.unit + curve.name


class StepClock:
    """A clock of the script's own: use_clock takes any object with these three."""

    def __init__(self) -> None:
        self.now = 0.0

    def monotonic(self) -> float:
        return self.now

    def time(self) -> float:
        return 1e9 + self.now

    def sleep(self, seconds: float) -> None:
        self.now += seconds


def own_clock() -> sim.Clock:
    return sim.use_clock(StepClock())


def misuse(module: DeviceModule, clock: sim.VirtualClock) -> None:
    pyostrel.Ostrel("E:\\Project")  # type: ignore[call-arg]
    some = module.get_calibration_object("IdleSpeedTarget")
    some.value = 900.0  # type: ignore[union-attr]
    if isinstance(some, ScalarCalibrationObject):
        some.value = "900"  # type: ignore[assignment]
        some.values  # type: ignore[attr-defined]
    elif isinstance(some, CurveCalibrationObject):
        some.value  # type: ignore[attr-defined]
    module.get_calibration_object(0)  # type: ignore[arg-type]
    module.switch_ecu_on_offline(online="yes")  # type: ignore[arg-type]
    pyostrel.Ostrel(project_path=b"E:\\Project")  # type: ignore[arg-type]
    sim.use_clock(object())  # type: ignore[arg-type]
    clock.sleep("1")  # type: ignore[arg-type]


def faults() -> list[sim.Fault]:
    fault = assert_type(sim.faults.arm("recorder.start", after=1, always=True), sim.Fault)
    sim.faults.arm("write:IdleSpeedTarget", pyostrel.CalibrationValueError("refused"))
    sim.faults.arm("exit", TimeoutError, message="hangs", at=12.5)
    in_case = sim.faults.arm("device_offline", expect_fire=False)
    assert_type(in_case.expect_fire, bool)
    assert_type(in_case.declared, bool)
    assert_type(fault.fired, int)
    fault.disarm()
    sim.faults.disarm("exit")
    sim.faults.arm("exit", after="1")  # type: ignore[arg-type]
    sim.faults.arm("exit", error="boom")  # type: ignore[arg-type]
    sim.faults.arm("exit", expect_fire="no")  # type: ignore[arg-type]
    return sim.faults.armed
