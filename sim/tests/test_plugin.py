"""The pytest plugin that ships with the simulated tool, run as a user's suite would."""

import pytest

EXAMPLE_TEST = '''
from pyostrel import sim


def test_idle_speed_step(ostrel_tool, ostrel_clock):
    ostrel_tool.set_log_name("step.mf4")
    ostrel_tool.start_mse()
    ostrel_clock.sleep(2)
    ostrel_tool.set_sig("IdleSpeedTarget", 1100)
    ostrel_tool.stop_mse()  # its 3 s post-trigger wait runs on the virtual clock
    speed = sim.read("E:\\\\step.mf4")["EngineSpeed"][1]
    assert len(speed) == 501 and abs(speed[-1] - 1100) < 30
    assert ostrel_clock.monotonic() == 5
'''

# The README's test of a script's retry path.
RETRY_TEST = '''
import pytest

import pyostrel
from pyostrel import sim


def record_step(tool, wait):
    """The script under test: retries once when the device drops out."""
    for attempt in (1, 2):
        try:
            tool.set_log_name("step.mf4")
            tool.start_mse()
            wait(2)
            tool.set_sig("IdleSpeedTarget", 1100)
            wait(2)
            tool.stop_mse()
            return attempt
        except pyostrel.DeviceOfflineError:
            tool.close()  # the next start_mse opens the tool again
    raise RuntimeError("the device dropped out twice")


def test_record_step_retries_after_the_device_drops_out(ostrel_tool, ostrel_clock, ostrel_faults):
    ostrel_faults.arm("device_offline", at=1)  # 1 s into the first attempt
    with pytest.warns(pyostrel.RecordingOverwriteWarning, match=r"step\\.1\\.mf4"):
        assert record_step(ostrel_tool, ostrel_clock.sleep) == 2
    first = sim.read("E:\\\\step.1.mf4")["EngineSpeed"][1]  # kept: up to the drop-out
    assert len(first) == 101
    speed = sim.read("E:\\\\step.mf4")["EngineSpeed"][1]  # the second attempt's
    assert len(speed) == 701 and abs(speed[-1] - 1100) < 30


def test_record_step_gives_up_on_a_dead_device(ostrel_tool, ostrel_clock, ostrel_faults):
    ostrel_faults.arm("device_offline", at=1)
    ostrel_faults.arm("switch_ecu_on_offline", always=True)  # it never comes back
    with pytest.raises(RuntimeError, match="dropped out twice"):
        record_step(ostrel_tool, ostrel_clock.sleep)
'''


@pytest.fixture
def suite(pytester):
    """Runs a user's test file in a fresh pytest process; returns (result, basetemp)."""
    def run(source, *args):
        pytester.makepyfile(test_user=source)
        basetemp = pytester.path / "basetemp"
        result = pytester.runpytest_subprocess("-p", "no:cacheprovider",
                                               f"--basetemp={basetemp}", *args)
        return result, basetemp
    return run


def test_readme_example_passes_and_keeps_its_recording(suite):
    pytest.importorskip("ostrel")
    result, basetemp = suite(EXAMPLE_TEST)
    result.assert_outcomes(passed=1)
    (kept,) = basetemp.glob("test_idle_speed_step0/drives/E/step.mf4")
    assert kept.stat().st_size > 0


def test_tool_left_measuring_is_closed_and_its_recording_written(suite):
    pytest.importorskip("ostrel")
    result, basetemp = suite('''
def test_measure(ostrel_tool, ostrel_clock):
    ostrel_tool.start_mse()
    ostrel_clock.sleep(1)
    assert ostrel_tool.recoder.get_state() == 2
''', "-W", "error::ResourceWarning")  # closed by the fixture, not abandoned
    result.assert_outcomes(passed=1)
    from pyostrel import sim
    (kept,) = basetemp.glob("test_measure0/drives/E/Ostrel/OstrelProject/Recording.mf4")
    assert len(sim.read(kept)["EngineSpeed"][1]) == 401  # 1 s + 3 s post-trigger


def test_readme_retry_example_passes_with_no_fault_left_armed(suite):
    pytest.importorskip("ostrel")
    result, _ = suite(RETRY_TEST + '''

def test_afterwards_nothing_is_armed():
    assert sim.faults.armed == []
''', "-W", "error::pyostrel.RecordingOverwriteWarning")
    result.assert_outcomes(passed=3)


def test_faults_left_armed_are_disarmed_before_the_tool_is_closed(suite):
    pytest.importorskip("ostrel")
    result, basetemp = suite('''
def test_left_armed(ostrel_tool, ostrel_faults):
    ostrel_tool.start_mse()
    ostrel_faults.arm("recorder.stop", always=True)
    ostrel_faults.arm("exit", always=True)
''', "-W", "error::ResourceWarning")  # closed by the fixture, not abandoned
    result.assert_outcomes(passed=1)
    from pyostrel import sim
    (kept,) = basetemp.glob("test_left_armed0/drives/E/Ostrel/OstrelProject/Recording.mf4")
    assert len(sim.read(kept)["EngineSpeed"][1]) == 301


def test_project_from_ini_option(suite, pytester):
    pytest.importorskip("ostrel")
    project = pytester.mkdir("bench_project")
    (project / "device.ocf").write_text(
        '{"module": {"name": "Mine", "calibration": {"Gain": {"kind": "scalar", "value": 4}},'
        ' "signals": {"Out": {"rate": 10, "waveform": {"kind": "constant", "value": "Gain"}}}}}')
    pytester.makeini("[pytest]\nostrel_sim_project = bench_project\nostrel_sim_config = device.ocf\n")
    result, _ = suite('''
def test_mine(ostrel_tool, ostrel_project, ostrel_drives):
    assert ostrel_tool.get_sig("Gain") == 4.0
    assert ostrel_project.folder == ostrel_drives / "E" / "Ostrel" / "OstrelProject"
''')
    result.assert_outcomes(passed=1)


def test_fixtures_for_scripts_that_use_pyostrel_directly(suite):
    # ostrel_drives and ostrel_clock serve scripts that use pyostrel directly.
    result, _ = suite('''
import pyostrel

def test_direct(ostrel_drives, ostrel_clock):
    (ostrel_drives / "E" / "P").mkdir()
    app = pyostrel.Ostrel(project_path="E:\\\\P")
    assert app._session.clock is ostrel_clock
    app.exit()
''')
    result.assert_outcomes(passed=1)


def test_plugin_is_inert_until_asked(suite):
    result, _ = suite('''
import sys

def test_nothing_imported():
    assert "pyostrel" not in sys.modules and "ostrel" not in sys.modules
''')
    result.assert_outcomes(passed=1)
    listed = suite("", "--fixtures")[0].stdout.str()
    assert all(name in listed for name in
               ("ostrel_drives", "ostrel_clock", "ostrel_project", "ostrel_faults", "ostrel_tool"))


def test_project_served_from_a_description(suite, pytester):
    pytest.importorskip("ostrel")
    from pathlib import Path
    example = Path(__file__).resolve().parents[2] / "examples/drives/E/Ostrel/EngineProject"
    if not example.is_dir():
        pytest.skip("the repository's examples/ are not here")
    import shutil
    shutil.copytree(example, pytester.path / "engine")
    pytester.makeini("[pytest]\nostrel_sim_project = engine\nostrel_sim_config = engine.ocf\n")
    result, basetemp = suite('''
from pyostrel import sim

def test_engine(ostrel_tool, ostrel_clock):
    assert ostrel_tool.get_sig("IgnitionAdvance")[4] == [30.0, 25.0, 19.0]
    ostrel_tool.set_log_name("engine.mf4")
    ostrel_tool.start_mse()
    ostrel_clock.sleep(1)
    ostrel_tool.stop_mse()
    assert len(sim.read("E:\\\\engine.mf4")["EngineSpeed"][1]) == 401
''')
    result.assert_outcomes(passed=1)


# Two recordings into one file: the second one keeps the first as run.1.mf4.
OVERWRITE_TEST = '''
import pyostrel


def test_records_twice(ostrel_project, ostrel_clock):
    app = pyostrel.Ostrel(project_path=ostrel_project.path)
    app.load_ocf_file(ocf_file=ostrel_project.ocf)
    app.get_module_by_index(0).switch_ecu_on_offline(online=True)
    rec = app.get_recorder_by_index(0)
    rec.set_mdf_filename("E:\\\\run.mf4")
    for seconds in (2, 1):
        rec.start()
        app.start_data_acquisition()
        ostrel_clock.sleep(seconds)
        app.stop_data_acquisition()
    app.exit()
'''


@pytest.mark.parametrize("switch", [None, "-W", "ini"])
def test_strict_switch_fails_the_overwriting_stop_and_keeps_both(suite, pytester, switch):
    strict = "error::pyostrel.RecordingOverwriteWarning"
    args = ("-W", strict) if switch == "-W" else ()
    if switch == "ini":
        pytester.makeini(f"[pytest]\nfilterwarnings = {strict}\n")
    result, basetemp = suite(OVERWRITE_TEST, *args)
    if switch is None:
        result.assert_outcomes(passed=1, warnings=1)
    else:
        result.assert_outcomes(failed=1)
        result.stdout.fnmatch_lines(["*pyostrel.errors.RecordingOverwriteWarning: recording*"])
    from pyostrel import sim
    drive = basetemp / "test_records_twice0" / "drives" / "E"
    assert [len(sim.read(drive / name)["EngineSpeed"][1]) for name in ("run.1.mf4", "run.mf4")] \
        == [201, 101]
