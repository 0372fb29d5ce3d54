"""The faults with state, end to end: a script drives the compiled ostrel
module, which drives the simulated tool, which fails as armed or declared."""

import ast
import json
import traceback
import warnings

import pytest

import pyostrel
from pyostrel import sim

PROJECT = "E:\\Ostrel\\OstrelProject"
OCF = "E:\\Ostrel\\OstrelProject\\config.ocf"


@pytest.fixture
def o(ostrel, example_project, faults):
    tool = ostrel.Ostrel(PROJECT, OCF)
    tool.set_log_name("run")
    return tool


def _speed_samples(path):
    return len(sim.read(path)["EngineSpeed"][1])


@pytest.mark.parametrize("recovery", ["switch the module online", "close and reopen"])
def test_device_offline_mid_measurement(o, faults, clock, recovery):
    o.start_mse()
    faults.arm("device_offline", at=102)  # the clock started at 100
    clock.sleep(5)
    with pytest.raises(pyostrel.DeviceOfflineError) as err:
        o.stop_mse()
    entries = [frame.name for frame in traceback.extract_tb(err.value.__traceback__)]
    assert entries[1:3] == ["ostrel.Ostrel.stop_mse", "stop"]
    assert _speed_samples("E:\\run.mf4") == 201  # captured up to the drop at 2 s
    for call in (lambda: o.get_sig("IdleSpeedTarget"), lambda: o.set_sig("IdleSpeedTarget", 900),
                 o.start_mse):
        with pytest.raises(pyostrel.DeviceOfflineError):
            call()
    if recovery == "close and reopen":
        first = o.app
        o.close()  # the recorder reports 3 (interrupted), so close goes straight to exit
        with pytest.raises(pyostrel.ApplicationEndedError):
            first.get_recorder_by_index(0)
    else:
        o.module.switch_ecu_on_offline(online=True)
    assert o.get_sig("IdleSpeedTarget") == 800.0  # measuring again
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        o.close()
    # The same application records into run.mf4 again; a new one, to its default file.
    overwritten = [w for w in caught if w.category is pyostrel.RecordingOverwriteWarning]
    assert len(overwritten) == (recovery == "switch the module online")


def test_application_ended_from_outside(o, faults, clock):
    o.start_mse()
    faults.arm("application_ended", at=101)
    clock.sleep(3)
    with pytest.raises(pyostrel.ApplicationEndedError, match="ended from outside"):
        o.get_sig("IdleSpeedTarget")
    assert _speed_samples("E:\\run.mf4") == 101  # written when the tool went away
    ended = o.app
    assert o.stop_mse() is None  # nothing left to stop
    o.close()  # exit on an ended application does nothing
    assert o.app is None
    with pytest.raises(pyostrel.ApplicationEndedError):
        ended.start_data_acquisition()
    assert o.get_sig("IdleSpeedTarget") == 800.0  # a new application
    o.close()


def test_disk_full_at_stop(o, faults, clock, example_project):
    o.start_mse()
    o.stop_mse()
    before = sim.read("E:\\run.mf4")["EngineSpeed"][1]
    faults.arm("disk_full")
    o.start_mse()
    clock.sleep(1)
    with pytest.raises(pyostrel.RecordingPathError, match="No space left on device") as err:
        o.stop_mse()
    assert (sim.read("E:\\run.mf4")["EngineSpeed"][1] == before).all()  # the previous file kept
    kept = ast.literal_eval(str(err.value).rsplit("kept as ", 1)[1])  # quoted as repr
    assert kept.startswith(str(example_project)) and _speed_samples(kept) == 401
    o.close()


def test_script_runs_unchanged_against_a_faulty_configuration(ostrel, example_project, clock):
    declared = json.loads((example_project / "config.ocf").read_text())
    declared["faults"] = [{"site": "recorder.start", "after": 1},
                          {"site": "exit", "message": "the tool hangs"}]
    (example_project / "faulty.ocf").write_text(json.dumps(declared))
    o = ostrel.Ostrel(PROJECT, PROJECT + "\\faulty.ocf")
    o.start_mse()
    o.stop_mse()
    with pytest.raises(pyostrel.StateError, match="recorder refused to start"):
        o.start_mse()
    with pytest.raises(pyostrel.StateError, match="the tool hangs"):
        o.close()
    assert o.app is not None  # close failed at exit: still open, as the class says
    o.close()
    assert o.app is None and sim.faults.armed == []
