"""The compiled ostrel module driving the simulated tool end to end.

The module's time.sleep(3) runs on the virtual clock, so nothing waits.
"""

import numpy as np
import pytest

import pyostrel
from pyostrel import config, sim

PROJECT = "E:\\Ostrel\\OstrelProject"
OCF = "E:\\Ostrel\\OstrelProject\\config.ocf"


@pytest.fixture
def signals(example_project):
    """{name: (rate, unit)} of the example device."""
    return {s.name: (s.rate, s.unit) for s in config.load(OCF).signals}


@pytest.fixture
def o(ostrel, example_project):
    return ostrel.Ostrel(PROJECT, OCF)


def test_builtin_sequence_records_three_seconds(ostrel, example_project, signals, drives, clock):
    started = clock.monotonic()
    o = ostrel.Ostrel(path=PROJECT, ocf=OCF, show=True)
    o.set_log_name("test.mf4")
    o.start_mse()
    assert o.recoder.get_state() == 2
    o.stop_mse()
    o.close()
    assert clock.monotonic() - started == 3
    assert (drives / "E" / "test.mf4").is_file()
    data = sim.read("E:\\test.mf4")
    assert set(data) == set(signals)
    for name, (rate, unit) in signals.items():
        ts, samples, got_unit = data[name]
        assert (len(samples), got_unit) == (3 * rate + 1, unit), name
        assert ts[-1] == pytest.approx(3.0)


@pytest.mark.parametrize("sig, val, expected", [
    ("IdleSpeedTarget", 950, 950.0),
    ("IdleSpeedTarget", " 1_000 ", 1000.0),
    ("FanOnTemp", b"101.5", 101.5),
    ("PedalToThrottle", [0, 10, 25, 50, 75, 100], [0.0, 10.0, 25.0, 50.0, 75.0, 100.0]),
    ("IgnitionAdvance", [[r + c for c in range(3)] for r in range(5)],
     [[float(r + c) for c in range(3)] for r in range(5)]),
])
def test_set_then_get_round_trip(o, sig, val, expected):
    assert o.set_sig(sig, val) is None
    got = o.get_sig(sig)
    assert got == expected and type(got) is type(expected)
    assert o.recoder.get_state() == 2  # access started a measurement


def test_get_returns_initial_values(o):
    assert o.get_sig("IdleSpeedTarget") == 800.0
    assert o.get_sig("PedalToThrottle") == [0, 8, 22, 45, 72, 100]
    assert o.get_sig("IgnitionAdvance")[4] == [38, 33, 26]


def test_calibration_write_shows_in_recording(o, clock):
    o.set_log_name("calibrated")
    o.start_mse()
    clock.sleep(1)
    o.set_sig("IdleSpeedTarget", 1200)
    o.close()  # state 2: stops the measurement, 3 s post-trigger, writes the file
    ts, speed, unit = sim.read("E:\\calibrated.mf4")["EngineSpeed"]
    assert unit == "rpm" and len(speed) == 401
    ripple = 15
    assert np.all(np.abs(speed[ts < 1 - 1e-9] - 800) <= ripple)
    assert np.all(np.abs(speed[ts >= 1 - 1e-9] - 1200) <= ripple)


@pytest.mark.parametrize("sig, val, error", [
    ("NoSuchObject", 1.0, pyostrel.UnknownCalibrationError),
    ("IdleSpeedTarget", "abc", ValueError),                 # float() fails before any fetch
    ("IdleSpeedTarget", 5000, pyostrel.CalibrationValueError),
    ("IdleSpeedTarget", float("inf"), pyostrel.CalibrationValueError),
    ("IdleSpeedTarget", [900.0], AttributeError),           # a list takes the array path
    ("PedalToThrottle", [1, 2], pyostrel.CalibrationValueError),
    ("PedalToThrottle", 3.0, AttributeError),
    ("IgnitionAdvance", [["x"] * 3] * 5, pyostrel.CalibrationTypeError),
    ("IgnitionAdvance", [[1.0] * 5] * 3, pyostrel.CalibrationValueError),
])
def test_bad_write_raises_and_changes_nothing(o, sig, val, error):
    names = ("IdleSpeedTarget", "PedalToThrottle", "IgnitionAdvance")
    before = [o.get_sig(n) for n in names]
    with pytest.raises(error):
        o.set_sig(sig, val)
    assert [o.get_sig(n) for n in names] == before


def test_unknown_name_on_read_names_it(o):
    with pytest.raises(KeyError, match="no calibration object named 'Idle'"):
        o.get_sig("Idle")


@pytest.mark.parametrize("path, ocf, error, message", [
    ("E:\\Ostrel\\Missing", OCF, pyostrel.PathNotFoundError, "project folder"),
    (PROJECT, "E:\\Ostrel\\OstrelProject\\none.ocf", pyostrel.PathNotFoundError, "none.ocf"),
    (PROJECT, "E:\\Ostrel\\OstrelProject\\broken.ocf", pyostrel.ConfigError,
     "broken.ocf: line 1, column 2"),
])
def test_constructor_reports_tool_errors(ostrel, example_project, path, ocf, error, message):
    (example_project / "broken.ocf").write_text("{oops")
    with pytest.raises(error, match=message.replace("\\", "\\\\")):
        ostrel.Ostrel(path, ocf)


def test_log_name_changes_write_separate_files(o, tmp_path, clock):
    o.set_log_dir(str(tmp_path / "runs"))
    o.set_log_name("first")
    o.start_mse()
    clock.sleep(2)
    o.set_log_name("second.mf4")  # stops the first measurement: 2 s + 3 s post-trigger
    o.start_mse()
    o.stop_mse()
    o.close()
    first, second = sim.read(tmp_path / "runs" / "first.mf4"), sim.read(tmp_path / "runs" / "second.mf4")
    assert len(first["EngineSpeed"][1]) == 501 and len(second["EngineSpeed"][1]) == 301


def test_unwritable_log_place_rejected(o, drives, example_project):
    (drives / "E" / "blocked").write_text("a file, not a folder")
    o.set_log_dir("E:\\blocked")
    with pytest.raises(pyostrel.RecordingPathError, match="blocked"):
        o.set_log_name("x.mf4")
    o.start_mse()
    o.stop_mse()
    # Nothing chosen yet, so the recording went to the project's default file.
    assert (example_project / "Recording.mf4").is_file()


def test_access_after_close_reopens_tool(o):
    o.set_sig("IdleSpeedTarget", 900)
    first_app = o.app
    o.close()
    assert o.app is None
    with pytest.raises(pyostrel.ApplicationEndedError):
        first_app.start_data_acquisition()
    # A new session starts from the configuration file again.
    assert o.get_sig("IdleSpeedTarget") == 800.0
    assert o.app is not None and o.app is not first_app
    o.close()
