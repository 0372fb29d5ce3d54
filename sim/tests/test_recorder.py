import os
from datetime import datetime, timezone

import numpy as np
import pytest
from asammdf import MDF

import pyostrel
from pyostrel import sim
from pyostrel.clock import VIRTUAL_EPOCH

RATES = {"Level": 10, "Fast": 100, "FromCurve": 10, "FromMap": 10, "Hiss": 50}


def test_module_sequence_states_and_file(tool, record):
    seen = [tool.rec.get_state()]
    tool.rec.set_mdf_filename(os.path.join("E:", "test.mf4"))
    tool.rec.start()
    seen.append(tool.rec.get_state())
    tool.app.start_data_acquisition()
    seen.append(tool.rec.get_state())
    tool.rec.stop()
    seen.append(tool.rec.get_state())
    tool.clock.sleep(3)
    assert not (tool.drive / "test.mf4").exists()  # written when acquisition stops
    tool.app.stop_data_acquisition()
    seen.append(tool.rec.get_state())
    assert seen == [0, 1, 2, 5, 0]

    with MDF(tool.drive / "test.mf4") as mdf:
        for name, rate in RATES.items():
            sig = mdf.get(name)
            assert len(sig.samples) == 3 * rate + 1
            assert sig.timestamps[0] == 0 and sig.timestamps[-1] == pytest.approx(3.0)
        assert mdf.get("Fast").unit == "rpm" and mdf.get("Level").unit == "V"
        assert mdf.header.start_time == datetime.fromtimestamp(VIRTUAL_EPOCH + 100, timezone.utc)


def test_samples_follow_waveforms_in_device_time(tool, record):
    tool.clock.sleep(5)  # device time runs from application start
    tool.rec.set_mdf_filename("E:\\r.mf4")
    record(tool, 2)
    data = sim.read("E:\\r.mf4")
    ts, fast, _ = data["Fast"]
    np.testing.assert_allclose(fast, 5 + ts)
    np.testing.assert_allclose(data["Level"][1], 2.0)
    np.testing.assert_allclose(data["FromCurve"][1], 50.0)   # curve at x=5 of [0,10]->[0,100]
    np.testing.assert_allclose(data["FromMap"][1], 6.0)      # halfway between 1 and 11
    assert np.all(np.abs(data["Hiss"][1]) <= 1) and np.std(data["Hiss"][1]) > 0.3


def _write_later(name, attr, value, at=1.0):
    def during(tool):
        tool.clock.sleep(at)
        setattr(tool.mod.get_calibration_object(name), attr, value)
    return during


@pytest.mark.parametrize("name, attr, value, signal, before, after", [
    ("Gain", "value", 7.5, "Level", 2.0, 7.5),
    ("Curve", "values", np.array([0.0, 20.0]), "FromCurve", 50.0, 10.0),
    ("Map", "values", np.array([[0, 100, 2], [10, 300, 12]]), "FromMap", 6.0, 200.0),
])
def test_calibration_write_changes_recording_from_its_moment(
        tool, record, name, attr, value, signal, before, after):
    tool.rec.set_mdf_filename("E:\\w.mf4")
    record(tool, 2, during=_write_later(name, attr, value, at=1.0))
    ts, samples, _ = sim.read("E:\\w.mf4")[signal]
    np.testing.assert_allclose(samples[ts < 1.0 - 1e-9], before)
    np.testing.assert_allclose(samples[ts >= 1.0 - 1e-9], after)
    assert len(ts) == 3 * 10 + 1  # 1 s before the write + 2 s after


def test_write_does_not_disturb_other_signals(open_tool, record):
    # Two sessions on identical timelines, one with a write half-way.
    plain, split = open_tool(sim.VirtualClock()), open_tool(sim.VirtualClock())
    plain.rec.set_mdf_filename("E:\\plain.mf4")
    split.rec.set_mdf_filename("E:\\split.mf4")
    record(plain, 3)
    record(split, 2, during=_write_later("Gain", "value", 1.0))
    a, b = sim.read("E:\\plain.mf4"), sim.read("E:\\split.mf4")
    for name in ("Hiss", "Fast"):
        np.testing.assert_array_equal(a[name][1], b[name][1])
    assert not np.array_equal(a["Level"][1], b["Level"][1])


def test_missing_folders_created_when_file_is_chosen(tool):
    tool.rec.set_mdf_filename("E:\\deep\\er\\x.mf4")
    assert (tool.drive / "deep" / "er").is_dir()


def test_filename_change_during_recording_applies_to_next(tool, record):
    tool.rec.set_mdf_filename("E:\\first.mf4")
    record(tool, 1, during=lambda t: t.rec.set_mdf_filename("E:\\second.mf4"))
    assert (tool.drive / "first.mf4").exists() and not (tool.drive / "second.mf4").exists()
    record(tool, 1)
    assert (tool.drive / "second.mf4").exists()


def test_default_file_in_project_folder(tool, record):
    umask = os.umask(0o022)
    os.umask(umask)
    record(tool, 1)
    # an ordinary file, as the user's umask makes it, and no leftovers
    assert os.stat(tool.folder / "Recording.mf4").st_mode & 0o777 == 0o666 & ~umask
    assert sorted(os.listdir(tool.folder)) == ["Recording.mf4", "config.ocf"]


@pytest.mark.parametrize("blocker", ["file as folder", "folder as file"])
def test_unwritable_recording_place_rejected_and_previous_kept(tool, record, blocker):
    tool.rec.set_mdf_filename("E:\\good.mf4")
    if blocker == "file as folder":
        (tool.drive / "plain").write_text("x")
        bad = "E:\\plain\\x.mf4"
    else:
        (tool.drive / "taken.mf4").mkdir()
        bad = "E:\\taken.mf4"
    with pytest.raises(pyostrel.RecordingPathError) as err:
        tool.rec.set_mdf_filename(bad)
    assert isinstance(err.value, OSError) and bad.replace("\\", "\\\\") in str(err.value)
    record(tool, 1)
    assert (tool.drive / "good.mf4").exists()


@pytest.mark.parametrize("steps, state, written", [
    (["start", "stop"], 0, False),                            # armed, then disarmed
    (["acq", "start"], 2, False),                              # acquisition already running
    (["start", "acq", "start", "acq"], 2, False),              # repeated starts change nothing
    (["start", "acq", "acq_stop"], 0, True),                   # acquisition stop ends it
    (["start", "acq", "stop", "stop"], 5, False),
    (["acq_stop", "stop"], 0, False),                          # stopping idle is harmless
])
def test_state_machine(tool, steps, state, written):
    ops = {"start": tool.rec.start, "stop": tool.rec.stop,
           "acq": tool.app.start_data_acquisition, "acq_stop": tool.app.stop_data_acquisition}
    for step in steps:
        ops[step]()
    assert tool.rec.get_state() == state
    assert (tool.folder / "Recording.mf4").exists() == written


def test_start_while_stopping_refused(tool):
    tool.rec.start()
    tool.app.start_data_acquisition()
    tool.rec.stop()
    with pytest.raises(pyostrel.StateError, match="still finishing"):
        tool.rec.start()
    assert tool.rec.get_state() == 5


@pytest.mark.parametrize("stop_first", [False, True], ids=["recording", "stopping"])
def test_exit_writes_recording_whole(tool, stop_first):
    tool.rec.set_mdf_filename("E:\\exit.mf4")
    tool.rec.start()
    tool.app.start_data_acquisition()
    tool.clock.sleep(1.5)
    if stop_first:
        tool.rec.stop()
    tool.clock.sleep(0.5)
    tool.app.exit(close_ostrel=True)
    assert tool.rec.get_state() == 0
    data = sim.read("E:\\exit.mf4")
    assert {n: len(d[1]) for n, d in data.items()} == {n: 2 * r + 1 for n, r in RATES.items()}


@pytest.mark.parametrize("call", [
    lambda t: t.rec.start(), lambda t: t.rec.stop(),
    lambda t: t.rec.set_mdf_filename("E:\\late.mf4"),
    lambda t: t.app.start_data_acquisition(), lambda t: t.app.stop_data_acquisition(),
    lambda t: t.app.load_ocf_file(ocf_file="E:\\Proj\\config.ocf"),
    lambda t: t.app.get_recorder_by_index(0), lambda t: t.app.get_module_by_index(0),
    lambda t: t.mod.get_calibration_object("Gain"),
], ids=["start", "stop", "filename", "acq", "acq_stop", "load", "recorder", "module", "cal"])
def test_calls_on_ended_application(tool, call):
    handle = tool.mod.get_calibration_object("Gain")
    tool.app.exit(close_ostrel=True)
    with pytest.raises(pyostrel.ApplicationEndedError, match="has ended"):
        call(tool)
    with pytest.raises(pyostrel.ApplicationEndedError):
        handle.value = 1.0
    assert tool.rec.get_state() == 0
    tool.app.exit(close_ostrel=True)  # a second exit is harmless
    assert not (tool.drive / "late.mf4").exists()


def test_summary_line(tool, record):
    tool.rec.set_mdf_filename("E:\\sum.mf4")
    record(tool, 3)
    assert sim.summarize("E:\\sum.mf4") == (
        # channels grouped by rate, in order of first appearance
        "sum.mf4: 5 channels, 3.00 s: Level 31 [V], FromCurve 31 [%], "
        "FromMap 31 [Nm], Fast 301 [rpm], Hiss 151")
